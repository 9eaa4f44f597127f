#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sync/batch_spool.h"
#include "logger/parameterized.h"
#include "metrics/run_tally.h"
#include "util/time_format.h"
#include "util/uuid.h"

namespace krel::sync {

// Takes one record line of the run.
using RecordLineVisitor = std::function<void(std::string_view line)>;

// How a run's batches are bounded, and where they wait.
struct BatchOptions {
  std::uint32_t upload_data_max_size = 0;
  std::uint32_t upload_data_max_records = 0;
  // Where full batches wait for the end of the read; empty: SpoolDirectory().
  std::string spool_directory;
};

// Collects the record lines of one run into batches bounded in bytes and in
// records, each to become a package (packages.h). Only the batch being
// filled is held in memory: every full one waits, sealed, in the run's spool
// until the read is done and the number of packages is known. The run's ID
// is made here. One task uses it; it serves one run.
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
  // off and starts again. Nothing is packed before the read ends, so no
  // part of the dropped read can reach a package.
  void DropBatches();

  // Hands every record line of every batch to `visit`, in the order they
  // were added: the spooled batches read back one at a time, so the lines
  // are never all in memory. Each view is valid during its visit only.
  base::Error ForEachLine(const RecordLineVisitor& visit) const;
  std::uint32_t RecordCount() const { return record_count_; }

  const std::string& SyncID() const { return sync_id_text_; }
  std::size_t BatchCount() const { return spool_.Count() + std::size_t{1}; }
  std::uint32_t MaxSize() const { return upload_data_max_size_; }
  // The record lines of batch `number` (1..BatchCount).
  std::uint32_t RecordsOf(std::uint32_t number) const;
  // Appends the record lines of batch `number` (1..BatchCount) to `out`:
  // the batch in memory if it is the last, else the spooled one read back,
  // so that a package is read back behind its header without a copy. On an
  // error (which wraps ErrSpoolFailed) `out` is as it was.
  base::Error AppendRecords(std::uint32_t number, std::string& out) const;

 private:
  struct batchUsers {
    std::string data;
    std::uint32_t records = 0;
  };

  explicit Batches(BatchSpool spool) : spool_(std::move(spool)) {}
  void openBatch();

  // "Processor": the step name its lines always had, which operators know.
  logger::Parameterized logger_{"Processor"};
  std::uint32_t upload_data_max_size_ = 0;
  std::uint32_t upload_data_max_records_ = 0;
  std::string sync_id_text_;
  BatchSpool spool_;
  batchUsers current_;  // the last batch, still being filled
  std::uint32_t record_count_ = 0;  // in every batch
};

}  // namespace krel::sync
