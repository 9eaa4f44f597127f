#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/batch_spool.h"
#include "entity/metadata.h"
#include "logger/parameterized.h"
#include "metrics/run_tally.h"
#include "util/time_format.h"
#include "util/uuid.h"

namespace krel::core {

// What the processor knows of the encryptor: turns the package it is given
// into its envelope, in the same buffer.
using EncryptFunc = std::function<base::Error(std::string& package)>;
// Called once per package, in order, with the numbers 1..N.
using PackageHandler = std::function<base::Error(int number, const std::string& package)>;

// Takes one record line of the run.
using RecordLineVisitor = std::function<void(std::string_view line)>;

// The run's snapshot as its hooks see it: the run's ID, how many record lines
// it has, and a walk that hands each line (with its line feed) to a visitor in
// the order the run took them. The processor's walk reads the spooled batches
// back one at a time, so the lines are never all in memory; each view is
// valid during its visit only. The walk may be taken more than once.
struct SnapshotRecords {
  using Walk = std::function<base::Error(const RecordLineVisitor& visit)>;

  SnapshotRecords(const std::string& id, std::uint32_t lines, Walk walk)
      : sync_id(id), count(lines), walk_(std::move(walk)) {}
  // Lines held in memory by the caller, valid while these records are used.
  SnapshotRecords(const std::string& id, std::span<const std::string_view> lines);

  // The first read error ends the walk.
  base::Error ForEachLine(const RecordLineVisitor& visit) const { return walk_(visit); }

  const std::string& sync_id;
  std::uint32_t count = 0;

 private:
  Walk walk_;
};

// Sees the run's snapshot, every member optional. `take` sees each record
// line as the run takes it in (so that a hook can build what it needs while
// the directory is read) and `forget` says that every line taken so far was
// dropped (the read starts again). `before_send` runs once every batch is
// made and before the first package is packed: an error ends the run with
// nothing sent. `after_accepted` runs once every package was accepted: its
// error becomes the run's error, yet what was sent stays sent. Both may note
// what they found in the run's tally. `after_failed` runs instead of
// `after_accepted` when `before_send` let the snapshot go and a package was
// then not made or not accepted.
using SnapshotHook = std::function<base::Error(const SnapshotRecords& records, metrics::RunTally& tally)>;
struct SnapshotHooks {
  RecordLineVisitor take;
  std::function<void()> forget;
  SnapshotHook before_send;
  SnapshotHook after_accepted;
  std::function<void()> after_failed;
};

struct ProcessorOptions {
  std::uint32_t upload_data_max_size = 0;
  std::uint32_t upload_data_max_records = 0;
  std::vector<std::string> domains;  // duplicates allowed
  bool encrypt = false;
  EncryptFunc encryptor;
  std::string cause_sync;
  std::vector<util::ZonedTime> future_schedules;
  SnapshotHooks snapshot;
  // Where full batches wait for the end of the read; empty: SpoolDirectory().
  std::string spool_directory;
};

// Collects the record lines of one run into batches bounded in bytes and in
// records, then turns each batch into a package (header, metadata, record
// lines), optionally encrypted, and hands it on. Only the batch being filled
// is held in memory: every full one waits, sealed, in the run's spool until
// the read is done and the number of packages is known. One task uses it;
// it serves one run.
class Processor {
 public:
  // Fails when the random source cannot give the run its ID or its spool a
  // key.
  static base::Result<Processor> ForRun(ProcessorOptions options,
                                              const util::RandomSource& random = util::SystemRandom());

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

  // Packs, encrypts and hands on every batch in order; sets tally.packaged
  // first and counts into it what it hands on, so that the run's owner can
  // record the run whichever way it ends. The first failure stops it.
  base::Error Handling(metrics::RunTally& tally, const PackageHandler& handler);

  const std::string& SyncID() const { return sync_id_text_; }
  std::size_t BatchCount() const { return spool_.Count() + std::size_t{1}; }

 private:
  struct batchUsers {
    std::string data;
    std::uint32_t records = 0;
  };

  explicit Processor(BatchSpool spool) : spool_(std::move(spool)) {}
  void openBatch();
  // Hands every record line of every batch to `visit`, in order.
  base::Error walkLines(const RecordLineVisitor& visit) const;
  // Calls `hook` with the run's records, walked batch by batch from the
  // spool.
  base::Error withRecords(const SnapshotHook& hook, metrics::RunTally& tally) const;
  // Package `number` (1-based) into `package`, in place of what it held:
  // the batch in memory if it is the last, else the spooled one read back
  // behind the package's header.
  base::Error packing(std::uint32_t number, const entity::Metadata& meta, std::string& package) const;
  // Packs, encrypts and hands on every batch in order; the first failure
  // stops it.
  base::Error handOn(metrics::RunTally& tally, const PackageHandler& handler) const;

  logger::Parameterized logger_{"Processor"};
  std::uint32_t upload_data_max_size_ = 0;
  std::uint32_t upload_data_max_records_ = 0;
  std::string sync_id_text_;
  BatchSpool spool_;
  batchUsers current_;  // the last batch, still being filled
  std::uint32_t record_count_ = 0;  // in every batch
  util::ZonedTime created_at_;
  std::vector<std::string> domains_;
  bool encrypt_ = false;
  EncryptFunc encryptor_;
  std::string cause_sync_;
  std::vector<util::ZonedTime> future_schedules_;
  SnapshotHooks snapshot_;
};

}  // namespace krel::core
