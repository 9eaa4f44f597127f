#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "config/safeguard.h"
#include "safeguard/run_comparison.h"
#include "safeguard/snapshot_records.h"
#include "metrics/run_tally.h"
#include "safeguard/snapshot_diff.h"
#include "safeguard/snapshot_state.h"
#include "safeguard/users_file_reader.h"

namespace krel::safeguard {

// One user as a preview shows it; for a changed user, the fields that
// changed with their new values, in record order.
struct PreviewUser {
  std::string id;
  std::string email;
  std::vector<std::pair<std::string, std::string>> changed;
};

// What the next run would change, as a preview found it.
struct PreviewReport {
  std::string state_file;
  std::optional<SnapshotState> previous;  // none: nothing was accepted yet
  bool by_user = true;  // false: the state has no per-user file, only counts are known
  std::string by_count_because;  // why not, when there is a state
  // A run committed another state while the directory was read: the report
  // compares with the one before it.
  bool state_changed = false;
  std::uint64_t entries_read = 0;
  std::array<std::uint64_t, metrics::kSkipReasonCount> left_out{};  // by metrics::SkipReason
  std::uint32_t users = 0;
  UserChanges counts;
  std::optional<std::string> refusal;  // none: sync-once would send the snapshot
  std::size_t limit = 0;               // of each list; 0 for all
  // Sorted by id; at most `limit` each.
  std::vector<PreviewUser> added;
  std::vector<PreviewUser> removed;
  std::vector<PreviewUser> changed;
};

// The removed users `removed` (indices into `file`'s table, ascending) as the
// operator knows them: the first `limit` (0: all) by id and then e-mail. The
// file is read in order, and no more users are kept than are shown.
base::Result<std::vector<PreviewUser>> RemovedUsers(const StoredUsersFile& file,
                                                    const std::vector<std::size_t>& removed, std::size_t limit);

// Why a state is compared by count when an earlier version wrote it.
inline constexpr std::string_view kNoUsersFileYet = "its state has no per-user file yet";

// The safeguard's side of a preview: compares the snapshot as a run's guard
// would and fills the report, writing nothing. Reads the last committed
// state without taking the lock a run holds (again, should a run commit
// while it reads), and notes in the report whether a run committed another
// while the directory was read.
class PreviewGuard {
 public:
  // Lists of at most `limit` users (0: all).
  static base::Result<PreviewGuard> Open(const config::Safeguard& settings, std::size_t limit);
  PreviewGuard(PreviewGuard&&) noexcept;
  PreviewGuard& operator=(PreviewGuard&&) noexcept;
  ~PreviewGuard();

  // Each record line as the run takes it in, and a restarted read.
  void Take(std::string_view line) { intake_.Take(line); }
  void Forget() { intake_.Forget(); }
  // Makes the report of the snapshot, with what `tally` counted while the
  // directory was read.
  base::Error Check(const SnapshotRecords& records, const metrics::RunTally& tally);
  // Set once Check went through.
  std::optional<PreviewReport>& Report() { return report_; }

 private:
  struct Read;
  PreviewGuard();

  std::unique_ptr<const Read> read_;
  std::size_t limit_ = 0;
  RunUsersIntake intake_;
  std::optional<PreviewReport> report_;
};

}  // namespace krel::safeguard
