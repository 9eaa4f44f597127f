#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync/batch_spool.h"
#include "entity/metadata.h"
#include "logger/parameterized.h"
#include "metrics/run_tally.h"
#include "util/time_format.h"
#include "util/uuid.h"

namespace krel::sync {

// What the batches know of the sealing: turns the package they are given
// into its envelope, in the same buffer.
using SealFunc = std::function<base::Error(std::string& package)>;
// Called once per package, in order, with the numbers 1..N.
using PackageHandler = std::function<base::Error(int number, const std::string& package)>;

// Takes one record line of the run.
using RecordLineVisitor = std::function<void(std::string_view line)>;

// What every package of a run carries besides its records, and how its
// batches are bounded.
struct BatchOptions {
  std::uint32_t upload_data_max_size = 0;
  std::uint32_t upload_data_max_records = 0;
  std::vector<std::string> domains;  // duplicates allowed
  // Seals every package when set; none: packages go out as they are.
  SealFunc seal;
  std::string cause_sync;
  std::vector<util::ZonedTime> future_schedules;
  // The run's start, written into every package.
  util::ZonedTime created_at;
  // Where full batches wait for the end of the read; empty: SpoolDirectory().
  std::string spool_directory;
};

// Collects the record lines of one run into batches bounded in bytes and in
// records, then turns each batch into a package (header, metadata, record
// lines), optionally encrypted, and hands it on. Only the batch being filled
// is held in memory: every full one waits, sealed, in the run's spool until
// the read is done and the number of packages is known. One task uses it;
// it serves one run.
class Batches {
 public:
  // Fails when the random source cannot give the run its ID or its spool a
  // key.
  static base::Result<Batches> ForRun(BatchOptions options, const util::RandomSource& random = util::SystemRandom());

  // Appends one record line, opening a new batch when the line does not fit
  // the room left or when one more record would bring the batch to
  // uploadDataMaxRecords: a batch holds at most uploadDataMaxRecords - 1
  // records. A line longer than a whole batch is refused with an error
  // naming its size and the capacity, and nothing is added: a user left out
  // of a full snapshot would be deleted by the platform, so the caller must
  // not go on as if it had been added. A full batch that cannot be spooled
  // fails with an error that wraps ErrSpoolFailed.
  base::Error AddToBatch(std::string_view line);

  // Forgets every record line added so far: the read they came from was cut
  // off and starts again. Nothing has been packed before Handling, so no
  // part of the dropped read can reach a package.
  void DropBatches();

  // Notes the run in tally.packaged (its ID, start and package count), so
  // that the run's owner records it under this ID whichever way it ends.
  void NotePackaged(metrics::RunTally& tally) const;

  // Packs, seals and hands on every batch in order, counting into the tally
  // what it hands on (NotePackaged first). The first failure stops it.
  base::Error Handling(metrics::RunTally& tally, const PackageHandler& handler) const;

  // Hands every record line of every batch to `visit`, in the order they
  // were added: the spooled batches read back one at a time, so the lines
  // are never all in memory. Each view is valid during its visit only.
  base::Error ForEachLine(const RecordLineVisitor& visit) const;
  std::uint32_t RecordCount() const { return record_count_; }

  const std::string& SyncID() const { return sync_id_text_; }
  std::size_t BatchCount() const { return spool_.Count() + std::size_t{1}; }

 private:
  struct batchUsers {
    std::string data;
    std::uint32_t records = 0;
  };

  explicit Batches(BatchSpool spool) : spool_(std::move(spool)) {}
  void openBatch();
  // Package `number` (1-based) into `package`, in place of what it held:
  // the batch in memory if it is the last, else the spooled one read back
  // behind the package's header.
  base::Error packing(std::uint32_t number, const entity::Metadata& meta, std::string& package) const;
  base::Error handOn(metrics::RunTally& tally, const PackageHandler& handler) const;

  // "Processor": the step name its lines always had, which operators know.
  logger::Parameterized logger_{"Processor"};
  std::uint32_t upload_data_max_size_ = 0;
  std::uint32_t upload_data_max_records_ = 0;
  std::string sync_id_text_;
  BatchSpool spool_;
  batchUsers current_;  // the last batch, still being filled
  std::uint32_t record_count_ = 0;  // in every batch
  util::ZonedTime created_at_;
  std::vector<std::string> domains_;
  SealFunc seal_;
  std::string cause_sync_;
  std::vector<util::ZonedTime> future_schedules_;
};

}  // namespace krel::sync
