#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "safeguard/snapshot_state.h"
#include "safeguard/snapshot_users.h"
#include "safeguard/state_access.h"
#include "safeguard/users_file_reader.h"
#include "util/atomic_write.h"

namespace krel::safeguard {

// What a run compares its snapshot with: the last accepted snapshot, as the
// state file and its per-user file keep it; its users gathered whole
// (StoredUsers) or left in their file, to be read in order
// (StoredUsersFile).
template <typename Users>
struct BaselineOf {
  std::optional<SnapshotState> state;  // none: no snapshot was accepted yet
  std::optional<Users> users;          // none as well when an earlier version wrote the state
  // The snapshot the platform accepted last, when the state is not that
  // one: a run's upload was accepted and its state was not written.
  std::optional<std::string> platform_ahead;
  // Why the per-user file was set aside; only while the platform is ahead.
  std::string users_problem;
};
using Baseline = BaselineOf<StoredUsers>;
using OpenedBaseline = BaselineOf<StoredUsersFile>;

// The baseline kept at `state_file`; the ids and e-mails of its users only
// with `keep_shown`. The directory and each file must be this user's and
// writable by it alone (state_access.h). `platform_sync_id` is the snapshot the platform
// accepted last, as the lock file notes it (none before the first). A state
// of format 2 whose per-user file is missing, cannot be read, or belongs to
// another snapshot is an error naming the per-user file, unless the platform
// is ahead of the state: then the two files may well have been left halfway
// through a write, the run is refused for that anyway, and the per-user file
// is set aside so that an operator's run can get past it; when it holds the
// platform's snapshot, the problem says that a run was stopped between the
// two renames of its commit.
base::Result<Baseline> ReadBaseline(const std::string& state_file, bool keep_shown,
                                    const std::optional<std::string>& platform_sync_id);

// The same, with the per-user file checked and kept open rather than read
// into memory: what a run and a preview compare with.
base::Result<OpenedBaseline> OpenBaseline(const std::string& state_file,
                                          const std::optional<std::string>& platform_sync_id);

// The next baseline, written in full under temporary names beside the state
// before the snapshot is sent, so that a full disk or a missing right fails
// the run while nothing is sent. Commit is then renames alone: first the
// per-user file, then the state file. The state file is the one that names
// the snapshot, so a failure (or a kill) between the two leaves a per-user
// file that ReadBaseline finds belonging to another snapshot, never a state
// that looks whole and is not. What is not committed is removed when it goes.
class PreparedBaseline {
 public:
  PreparedBaseline(std::string state_file, util::PendingFile users, util::PendingFile state)
      : state_file_(std::move(state_file)), users_(std::move(users)), state_(std::move(state)) {}

  // Errors wrap ErrStateNotWritten and name the file.
  base::Error Commit();

 private:
  std::string state_file_;
  util::PendingFile users_;
  util::PendingFile state_;
};

// Prepares keeping the snapshot `state` whose users are `users`, made from
// `lines`. Errors name the file that "cannot be written".
base::Result<PreparedBaseline> PrepareBaseline(const std::string& state_file, const SnapshotState& state,
                                               const RunUsers& users, std::span<const std::string_view> lines);

// Prepares and commits at once. Errors wrap ErrStateNotWritten.
base::Error WriteBaseline(const std::string& state_file, const SnapshotState& state, const RunUsers& users,
                          std::span<const std::string_view> lines);

}  // namespace krel::safeguard
