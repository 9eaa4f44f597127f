#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "metrics/run_tally.h"
#include "provider/directory_reader.h"
#include "provider/ldap.h"
#include "provider/records.h"
#include "safeguard/snapshot_records.h"
#include "util/time_format.h"

namespace krel::sync {

// What a run talks to beyond its own memory, each behind a small interface
// so that a test can drive the whole run with fakes that record what was
// asked of them. The production ones are in production_seams.h.

// The directory: a paged read of the run's searches, fail-over behind it.
class DirectorySource {
 public:
  virtual ~DirectorySource() = default;
  // Connects and starts the read under `ctx`; `events` hears which server
  // serves and every fail-over.
  virtual base::Result<std::unique_ptr<provider::DirectoryReader>> Open(const base::ContextPtr& ctx,
                                                                        std::vector<provider::SearchParams> searches,
                                                                        provider::ReadEvents events) = 0;
};

// Where the packages go, one at a time, in order.
class Uploader {
 public:
  virtual ~Uploader() = default;
  // Package `number` (1-based) of the run; an error: it was not accepted.
  virtual base::Error Upload(int number, std::string_view package) = 0;
};

// The deletion safeguard as a run sees it: it takes in every record line
// the run keeps, checks the snapshot before anything is sent, and keeps it
// once every package was accepted.
class SnapshotGuard {
 public:
  virtual ~SnapshotGuard() = default;
  virtual void Take(std::string_view line) = 0;
  // Every line taken so far was dropped: the read starts again.
  virtual void Forget() = 0;
  // An error ends the run with nothing sent; it may note what it found in
  // the tally.
  virtual base::Error Check(const safeguard::SnapshotRecords& records, metrics::RunTally& tally) = 0;
  // Every package was accepted. Its error becomes the run's, yet what was
  // sent stays sent.
  virtual base::Error Commit(const safeguard::SnapshotRecords& records) = 0;
  // The check let the snapshot go, then a package was not made or not
  // accepted.
  virtual void Abandon() = 0;
};

// The local time a run starts at, as its packages carry it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual util::ZonedTime Now() const = 0;
};

// The system's clock.
class SystemClock : public Clock {
 public:
  util::ZonedTime Now() const override { return util::ZonedTime::Now(); }
};

// The seams of one run. A run without a guard keeps no snapshot (get-users,
// or a file without a safeguard section); a preview, which stops after the
// check, needs no uploader.
struct Seams {
  DirectorySource& directory;
  Uploader* uploader = nullptr;
  SnapshotGuard* guard = nullptr;
  const Clock& clock;
};

}  // namespace krel::sync
