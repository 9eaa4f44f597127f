#include "safeguard/snapshot_guard.h"

#include <memory>

#include <fmt/format.h>

#include "logger/parameterized.h"
#include "safeguard/baseline.h"
#include "safeguard/run_comparison.h"
#include "safeguard/state_access.h"
#include "safeguard/state_lock.h"
#include "safeguard/users_file.h"
#include "util/atomic_write.h"

namespace krel::safeguard {

// The guard of one run: holds the state's lock from before the directory is
// read to the end of the run, compares the snapshot before it is sent and
// keeps it once it was accepted.
class RunGuard::Guard {
 public:
  Guard(config::Safeguard settings, StateLock lock, OpenedBaseline baseline, bool allow_drop)
      : settings_(std::move(settings)), lock_(std::move(lock)), baseline_(std::move(baseline)),
        allow_drop_(allow_drop) {}

  // Each record line as the run takes it in: the per-user entries are built
  // while the directory is read, not from every line at the end.
  void Take(std::string_view line) { intake_.Take(line); }
  void Forget() { intake_.Forget(); }

  base::Error BeforeSend(const SnapshotRecords& snapshot, metrics::RunTally& tally) {
    const logger::Parameterized log = log_.Named("check");
    if (intake_.Count() != snapshot.count) {
      const std::string message = fmt::format("the safeguard took in {} record lines of the {} in the snapshot; "
                                              "nothing was sent",
                                              intake_.Count(), snapshot.count);
      log.Error(message);
      return base::Error::New(message);
    }
    auto read = CompareWithBaseline(baseline_, intake_.Finish(), false);
    if (!read) {
      const std::string message = fmt::format("{}; nothing was sent", read.error().Message());
      log.Error(message);
      return base::Error::New(message);
    }
    RunComparison& compared = *read;
    if (const auto& changes = compared.comparison.changes) {
      tally.compared = metrics::ComparedUsers{changes->added, changes->removed, changes->changed};
    }
    LogCountOnly(log);
    // Not needed past the comparison: the file is closed before the upload.
    baseline_.users.reset();
    std::optional<std::string> refusal = Refusal(settings_, compared.comparison);
    if (refusal && !allow_drop_) {
      const std::string message = fmt::format("safeguard refused the snapshot: {}; nothing was sent. {}", *refusal,
                                              WayPast(compared.comparison));
      log.Error(message);
      return base::Error::Wrap(message, ErrSnapshotRefused());
    }
    // Written before the first package goes, so that a state that could not
    // be kept never follows an upload that cannot be taken back: a full disk
    // or a missing right fails the run here, and once every package is
    // accepted only renames remain.
    const SnapshotState state{snapshot.sync_id, util::ZonedTime::Now(), snapshot.count};
    auto prepared = PrepareBaseline(settings_.state_file, state, std::move(compared.users),
                                    [&snapshot](const LineVisitor& visit) { return snapshot.ForEachLine(visit); });
    if (!prepared) {
      const std::string message = fmt::format("{}; nothing was sent", prepared.error().Message());
      log_.Named("PrepareState").Error(message);
      return base::Error::New(message);
    }
    prepared_.emplace(std::move(*prepared));
    counts_ = Counts(compared.comparison);
    if (refusal) {
      log.Info("safeguard would refuse the snapshot: {}; it will be sent all the same, as -allow-drop true asks",
               *refusal);
    } else {
      log.Info("{}: would be sent", counts_);
    }
    return {};
  }

  // The platform's snapshot is noted first: should the state then fail, the
  // next run knows the state is behind.
  base::Error AfterAccepted(const SnapshotRecords& snapshot) {
    const logger::Parameterized log = log_.Named("WriteSnapshotState");
    base::Error noted = lock_.RecordAccepted(snapshot.sync_id);
    if (noted) log.Error(noted.Message());
    base::Error written = prepared_ ? prepared_->Commit() : base::Error::New("the state was not prepared");
    prepared_.reset();
    if (written) log.Error(written.Message());
    log_.Named("check").Info("{}: sent", counts_);
    return noted ? noted : written;
  }

  // What was prepared goes: the state still holds the last accepted snapshot.
  void AfterFailed() {
    prepared_.reset();
    log_.Named("check").Info("{}: not sent in full, the upload failed; the state still holds the last accepted "
                             "snapshot",
                             counts_);
  }

 private:
  // Says why this run is compared by count, when it is.
  void LogCountOnly(const logger::Parameterized& log) const {
    if (!baseline_.state || baseline_.users) return;
    if (!baseline_.users_problem.empty()) {
      log.Info("{}: this run is compared by user count", baseline_.users_problem);
      return;
    }
    log.Info("the safeguard state {} was written by an earlier version and has no per-user file: this run is "
             "compared by user count, the next ones user by user",
             settings_.state_file);
  }

  logger::Parameterized log_{"Safeguard"};
  config::Safeguard settings_;
  StateLock lock_;
  OpenedBaseline baseline_;
  bool allow_drop_;
  RunUsersIntake intake_;
  std::optional<PreparedBaseline> prepared_;  // the next state, once the snapshot may go
  std::string counts_;                         // the verdict's counts, for the line after the upload
};

namespace {

// Under the lock no one else writes the state: a temporary file of it can
// only be one that a killed run left behind.
base::Error RemoveLeftTemporaries(const std::string& state_file) {
  const logger::Parameterized log = logger::Parameterized("Safeguard").Named("RemoveTemporaries");
  for (const std::string& path : {state_file, UsersFilePath(state_file)}) {
    auto removed = util::RemoveTemporariesOf(path);
    if (!removed) {
      return base::Errorf("{} {} cannot be written: {}", kStateFileKind, state_file, removed.error().Message());
    }
    if (removed->files > 0) {
      log.Info("removed {} temporary files of {} ({} bytes) that a stopped run left behind", removed->files, path,
               removed->bytes);
    }
  }
  return {};
}

}  // namespace

const base::Error& ErrSnapshotRefused() {
  static const base::Error err = base::Error::New("safeguard refused the snapshot");
  return err;
}

base::Result<RunGuard> RunGuard::Open(const config::Safeguard& settings, bool allow_drop) {
  const std::string& state_file = settings.state_file;
  auto lock = StateLock::ForRun(state_file);
  if (!lock) return base::Fail(lock.error());
  if (base::Error err = RemoveLeftTemporaries(state_file)) return base::Fail(err);
  auto baseline = OpenBaseline(state_file, lock->PlatformSyncID());
  if (!baseline) return base::Fail(baseline.error());
  return RunGuard(std::make_unique<Guard>(settings, std::move(*lock), std::move(*baseline), allow_drop));
}

RunGuard::RunGuard(std::unique_ptr<Guard> guard) : guard_(std::move(guard)) {}
RunGuard::RunGuard(RunGuard&&) noexcept = default;
RunGuard& RunGuard::operator=(RunGuard&&) noexcept = default;
RunGuard::~RunGuard() = default;

void RunGuard::Take(std::string_view line) { guard_->Take(line); }
void RunGuard::Forget() { guard_->Forget(); }
base::Error RunGuard::Check(const SnapshotRecords& snapshot, metrics::RunTally& tally) {
  return guard_->BeforeSend(snapshot, tally);
}
base::Error RunGuard::Commit(const SnapshotRecords& snapshot) { return guard_->AfterAccepted(snapshot); }
void RunGuard::Abandon() { guard_->AfterFailed(); }

}  // namespace krel::safeguard
