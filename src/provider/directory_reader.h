#pragma once

#include <optional>

#include "provider/records.h"

namespace krel::provider {

// Where a run's entries come from, a pack at a time, pulled on the caller's
// thread. The directory scan is the one in production; tests hand a run
// packs of their own.
class DirectoryReader {
 public:
  virtual ~DirectoryReader() = default;

  // The next pack, with the index of its search definition. A pack with Err
  // set is the last: the read failed. None once everything is read.
  virtual std::optional<PackEntries> Next() = 0;
};

}  // namespace krel::provider
