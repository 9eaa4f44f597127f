#include "safeguard/baseline.h"

#include "safeguard/users_file.h"
#include "util/atomic_write.h"

namespace krel::safeguard {

base::Result<Baseline> ReadBaseline(const std::string& state_file, bool keep_shown) {
  auto state = ReadSnapshotState(state_file);
  if (!state) return base::Fail(state.error());
  Baseline out;
  out.state = std::move(*state);
  if (!out.state || out.state->format < kStateFormatPerUser) return out;

  const std::string path = UsersFilePath(state_file);
  auto users = ReadUsersFile(path, keep_shown);
  if (!users) return base::Fail(users.error());
  if (users->sync_id != out.state->sync_id) {
    return base::Fail(base::Errorf(
        "safeguard per-user state file {} cannot be used: it belongs to snapshot {}, the state file {} to "
        "snapshot {}",
        path, users->sync_id, state_file, out.state->sync_id));
  }
  out.users = std::move(*users);
  return out;
}

base::Error WriteBaseline(const std::string& state_file, const SnapshotState& state, const RunUsers& users,
                          std::span<const std::string_view> lines) {
  const std::string path = UsersFilePath(state_file);
  if (base::Error err = util::WriteFileAtomically(path, EncodeUsersFile(state.sync_id, users, lines))) {
    return base::Error::Wrap(
        fmt::format("safeguard per-user state file {} was not written: {}", path, err.Message()),
        ErrStateNotWritten());
  }
  return WriteSnapshotState(state_file, state);
}

}  // namespace krel::safeguard
