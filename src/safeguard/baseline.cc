/*
 * Reads and writes the state file and its per-user file as a pair, matched by the sync id that
 * each holds. Both readers share one template and differ only in how the per-user file is opened.
 * The state is read first, because it decides whether a per-user file is expected and which
 * snapshot that must belong to. Writing prepares both files in full before either is committed.
 */
#include "safeguard/baseline.h"

#include "safeguard/users_file.h"

namespace krel::safeguard {

namespace {

// Why the per-user file `users` of `state_file` is not the state's: what a
// run stopped between the two renames of its commit leaves behind is told as
// such.
std::string MismatchText(const std::string& state_file, const SnapshotState& state, const std::string& users_sync_id,
                         const std::optional<std::string>& platform_sync_id) {
  const std::string path = UsersFilePath(state_file);
  // Commit puts the per-user file in place first, so a stop halfway leaves it ahead of the state:
  // state A, users B, platform B. With users C and platform B the general text below applies.
  if (platform_sync_id && users_sync_id == *platform_sync_id) {
    return fmt::format("{} {} holds snapshot {}, the one the platform accepted last, while the state file {} still "
                       "holds snapshot {}: a run was stopped between writing the two",
                       kUsersFileKind, path, users_sync_id, state_file, state.sync_id);
  }
  return fmt::format("{} {} cannot be used: it belongs to snapshot {}, the state file {} to snapshot {}",
                     kUsersFileKind, path, users_sync_id, state_file, state.sync_id);
}

// These overloads let the template compare ids without knowing which form the users take.
const std::string& SyncIDOf(const StoredUsers& users) { return users.sync_id; }
const std::string& SyncIDOf(const StoredUsersFile& users) { return users.SyncID(); }

// The baseline whose per-user file `open_users` reads.
template <typename Users, typename OpenUsers>
base::Result<BaselineOf<Users>> ReadBaselineWith(const std::string& state_file,
                                                 const std::optional<std::string>& platform_sync_id,
                                                 const OpenUsers& open_users) {
  if (base::Error err = CheckStateDirectory(state_file)) return base::Fail(err);
  auto state = ReadSnapshotState(state_file);
  if (!state) return base::Fail(state.error());
  BaselineOf<Users> out;
  out.state = std::move(*state);
  // Having no state also counts as being behind once the platform has accepted a snapshot. Without
  // a platform id there is nothing to compare with, and platform_ahead stays empty.
  if (platform_sync_id && (!out.state || out.state->sync_id != *platform_sync_id)) {
    out.platform_ahead = platform_sync_id;
  }
  // Without a state, or with one of an earlier format, no per-user file is looked for, so a
  // leftover one cannot cause an error here.
  if (!out.state || out.state->format < kStateFormatPerUser) return out;

  auto users = open_users(UsersFilePath(state_file));
  std::string problem;
  if (!users) {
    problem = users.error().Message();
  } else if (SyncIDOf(*users) != out.state->sync_id) {
    problem = MismatchText(state_file, *out.state, SyncIDOf(*users), platform_sync_id);
  } else {
    out.users = std::move(*users);
    return out;
  }
  // A platform_ahead set above turns the problem from an error into a note: the state is returned
  // with `users` empty. When the state matches the platform, or no platform id was given, the
  // problem ends the read.
  if (!out.platform_ahead) return base::Fail(base::Error::New(problem));
  out.users_problem = std::move(problem);
  return out;
}

}  // namespace

base::Result<Baseline> ReadBaseline(const std::string& state_file, bool keep_shown,
                                    const std::optional<std::string>& platform_sync_id) {
  return ReadBaselineWith<StoredUsers>(state_file, platform_sync_id,
                                       [keep_shown](const std::string& path) { return ReadUsersFile(path, keep_shown); });
}

base::Result<OpenedBaseline> OpenBaseline(const std::string& state_file,
                                          const std::optional<std::string>& platform_sync_id) {
  return ReadBaselineWith<StoredUsersFile>(state_file, platform_sync_id, StoredUsersFile::Open);
}

base::Error PreparedBaseline::Commit() {
  const std::string users_file = UsersFilePath(state_file_);
  // A failure here returns before the state file is replaced, so the state still names the
  // snapshot it named before.
  if (base::Error err = users_.Commit()) {
    return base::Error::Wrap(fmt::format("{} {} was not written: {}", kUsersFileKind, users_file, err.Message()),
                             ErrStateNotWritten());
  }
  // The new per-user file is already in place. If this fails, an old state beside it shows up at
  // the next read as two different sync ids.
  if (base::Error err = state_.Commit()) {
    return base::Error::Wrap(fmt::format("{} {} was not written: {}", kStateFileKind, state_file_, err.Message()),
                             ErrStateNotWritten());
  }
  return {};
}

base::Result<PreparedBaseline> PrepareBaseline(const std::string& state_file, const SnapshotState& state,
                                               const RunUsers& users, std::span<const std::string_view> lines) {
  // The per-user file is given the state's own sync id, which is what a later read checks it by.
  auto users_file = PrepareUsersFile(UsersFilePath(state_file), state.sync_id, users, lines);
  if (!users_file) return base::Fail(users_file.error());
  auto state_text = PrepareSnapshotState(state_file, state);
  if (!state_text) return base::Fail(state_text.error());
  return PreparedBaseline(state_file, std::move(*users_file), std::move(*state_text));
}

base::Error WriteBaseline(const std::string& state_file, const SnapshotState& state, const RunUsers& users,
                          std::span<const std::string_view> lines) {
  auto prepared = PrepareBaseline(state_file, state, users, lines);
  // Commit wraps its own errors in ErrStateNotWritten; those from preparing are wrapped here, so
  // callers can test for one value.
  if (!prepared) return base::Error::Wrap(prepared.error().Message(), ErrStateNotWritten());
  return prepared->Commit();
}

}  // namespace krel::safeguard
