#include "safeguard/baseline.h"

#include "safeguard/users_file.h"

namespace krel::safeguard {

namespace {

// Why the per-user file `users` of `state_file` is not the state's: what a
// run stopped between the two renames of its commit leaves behind is told as
// such.
std::string MismatchText(const std::string& state_file, const SnapshotState& state, const StoredUsers& users,
                         const std::optional<std::string>& platform_sync_id) {
  const std::string path = UsersFilePath(state_file);
  if (platform_sync_id && users.sync_id == *platform_sync_id) {
    return fmt::format("{} {} holds snapshot {}, the one the platform accepted last, while the state file {} still "
                       "holds snapshot {}: a run was stopped between writing the two",
                       kUsersFileKind, path, users.sync_id, state_file, state.sync_id);
  }
  return fmt::format("{} {} cannot be used: it belongs to snapshot {}, the state file {} to snapshot {}",
                     kUsersFileKind, path, users.sync_id, state_file, state.sync_id);
}

}  // namespace

base::Result<Baseline> ReadBaseline(const std::string& state_file, bool keep_shown,
                                    const std::optional<std::string>& platform_sync_id) {
  if (base::Error err = CheckStateDirectory(state_file)) return base::Fail(err);
  auto state = ReadSnapshotState(state_file);
  if (!state) return base::Fail(state.error());
  Baseline out;
  out.state = std::move(*state);
  if (platform_sync_id && (!out.state || out.state->sync_id != *platform_sync_id)) {
    out.platform_ahead = platform_sync_id;
  }
  if (!out.state || out.state->format < kStateFormatPerUser) return out;

  auto users = ReadUsersFile(UsersFilePath(state_file), keep_shown);
  std::string problem;
  if (!users) {
    problem = users.error().Message();
  } else if (users->sync_id != out.state->sync_id) {
    problem = MismatchText(state_file, *out.state, *users, platform_sync_id);
  } else {
    out.users = std::move(*users);
    return out;
  }
  if (!out.platform_ahead) return base::Fail(base::Error::New(problem));
  out.users_problem = std::move(problem);
  return out;
}

base::Error PreparedBaseline::Commit() {
  const std::string users_file = UsersFilePath(state_file_);
  if (base::Error err = users_.Commit()) {
    return base::Error::Wrap(fmt::format("{} {} was not written: {}", kUsersFileKind, users_file, err.Message()),
                             ErrStateNotWritten());
  }
  if (base::Error err = state_.Commit()) {
    return base::Error::Wrap(fmt::format("{} {} was not written: {}", kStateFileKind, state_file_, err.Message()),
                             ErrStateNotWritten());
  }
  return {};
}

base::Result<PreparedBaseline> PrepareBaseline(const std::string& state_file, const SnapshotState& state,
                                               const RunUsers& users, std::span<const std::string_view> lines) {
  auto users_file = PrepareUsersFile(UsersFilePath(state_file), state.sync_id, users, lines);
  if (!users_file) return base::Fail(users_file.error());
  auto state_text = PrepareSnapshotState(state_file, state);
  if (!state_text) return base::Fail(state_text.error());
  return PreparedBaseline(state_file, std::move(*users_file), std::move(*state_text));
}

base::Error WriteBaseline(const std::string& state_file, const SnapshotState& state, const RunUsers& users,
                          std::span<const std::string_view> lines) {
  auto prepared = PrepareBaseline(state_file, state, users, lines);
  if (!prepared) return base::Error::Wrap(prepared.error().Message(), ErrStateNotWritten());
  return prepared->Commit();
}

}  // namespace krel::safeguard
