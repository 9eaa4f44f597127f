#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include <memory>
#include <string_view>

#include "metrics/run_tally.h"
#include "config/safeguard.h"
#include "safeguard/snapshot_records.h"
#include "safeguard/refusal.h"
#include "safeguard/snapshot_state.h"

namespace krel::safeguard {

// The cause of the error a refused snapshot ends its run with, so that the
// run's owner can tell a refusal from a failure.
const base::Error& ErrSnapshotRefused();

// The deletion safeguard of one run that uploads a directory snapshot: takes
// the state's lock, removes what killed runs left half-written, and reads the
// state files up front. Then it takes in every record line as the run takes
// it (the per-user entries are built while the directory is read), refuses
// a snapshot that removes too many users (unless `allow_drop`), writes the
// next state under temporary names before the first package goes (a full
// disk fails the run with nothing sent), and renames it into place once
// every package was accepted. Its verdict is logged before the upload
// ("would be sent") and after it (sent, or not). The lock is let go with the
// guard.
class RunGuard {
 public:
  // Fails when another run holds the lock or the state files cannot be used.
  static base::Result<RunGuard> Open(const config::Safeguard& settings, bool allow_drop);
  RunGuard(RunGuard&&) noexcept;
  RunGuard& operator=(RunGuard&&) noexcept;
  ~RunGuard();

  void Take(std::string_view line);
  // Every line taken so far was dropped: the read starts again.
  void Forget();
  // Before the first package: an error ends the run with nothing sent.
  // Notes the comparison in the tally.
  base::Error Check(const SnapshotRecords& snapshot, metrics::RunTally& tally);
  // Once every package was accepted: keeps the snapshot as the next state.
  // What was sent stays sent whatever this returns.
  base::Error Commit(const SnapshotRecords& snapshot);
  // The check let the snapshot go and a package was then not made or not
  // accepted: what was prepared goes, the state keeps the last accepted one.
  void Abandon();

 private:
  class Guard;
  explicit RunGuard(std::unique_ptr<Guard> guard);
  std::unique_ptr<Guard> guard_;
};

}  // namespace krel::safeguard
