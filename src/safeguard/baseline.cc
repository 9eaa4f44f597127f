#include "safeguard/baseline.h"

#include "safeguard/users_file.h"

namespace krel::safeguard {

namespace {

base::Result<StoredUsers> ReadUsersOf(const std::string& state_file, const SnapshotState& state, bool keep_shown) {
  const std::string path = UsersFilePath(state_file);
  auto users = ReadUsersFile(path, keep_shown);
  if (!users) return base::Fail(users.error());
  if (users->sync_id != state.sync_id) {
    return base::Fail(base::Errorf(
        "safeguard per-user state file {} cannot be used: it belongs to snapshot {}, the state file {} to "
        "snapshot {}",
        path, users->sync_id, state_file, state.sync_id));
  }
  return users;
}

}  // namespace

base::Result<Baseline> ReadBaseline(const std::string& state_file, bool keep_shown,
                                    const std::optional<std::string>& platform_sync_id) {
  auto state = ReadSnapshotState(state_file);
  if (!state) return base::Fail(state.error());
  Baseline out;
  out.state = std::move(*state);
  if (platform_sync_id && (!out.state || out.state->sync_id != *platform_sync_id)) {
    out.platform_ahead = platform_sync_id;
  }
  if (!out.state || out.state->format < kStateFormatPerUser) return out;

  auto users = ReadUsersOf(state_file, *out.state, keep_shown);
  if (users) {
    out.users = std::move(*users);
  } else if (out.platform_ahead) {
    out.users_problem = users.error().Message();
  } else {
    return base::Fail(users.error());
  }
  return out;
}

base::Error WriteBaseline(const std::string& state_file, const SnapshotState& state, const RunUsers& users,
                          std::span<const std::string_view> lines) {
  const std::string path = UsersFilePath(state_file);
  if (base::Error err = WriteUsersFile(path, state.sync_id, users, lines)) {
    return base::Error::Wrap(
        fmt::format("safeguard per-user state file {} was not written: {}", path, err.Message()),
        ErrStateNotWritten());
  }
  return WriteSnapshotState(state_file, state);
}

}  // namespace krel::safeguard
