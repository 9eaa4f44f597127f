#pragma once

#include <cstddef>

#include "base/error.h"
#include "provider/entry.h"

namespace krel::provider {

// The entries (and references) one page may hold: twice the page size asked
// for, and at least kMinPageEntryLimit. A server sends at most what was asked
// for; one that sends far more is not ending its page.
inline constexpr std::size_t kMinPageEntryLimit = 1000;
std::size_t PageEntryLimit(int page_size);

// The bytes an entry holds once read: its DN, names and values.
std::size_t EntryBytes(const Entry& entry);

// What one page of a search holds so far, against what it may hold.
class PageMeasure {
 public:
  PageMeasure(int page_size, std::size_t max_bytes);

  // One more entry or reference of `bytes`; an error naming the limit once
  // the page holds more than it may.
  base::Error Add(std::size_t bytes);

 private:
  int page_size_;
  std::size_t max_items_;
  std::size_t max_bytes_;
  std::size_t items_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace krel::provider
