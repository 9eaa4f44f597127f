#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "util/atomic_write.h"
#include "util/time_format.h"

namespace krel::safeguard {

// The state's format: 1 was written by earlier versions and has no per-user
// file; 2 has one beside it (users_file.h).
inline constexpr std::uint32_t kStateFormatCountOnly = 1;
inline constexpr std::uint32_t kStateFormatPerUser = 2;

// What is remembered of the last snapshot the platform accepted in full.
struct SnapshotState {
  std::string sync_id;
  util::ZonedTime finished_at;
  std::uint32_t records = 0;
  std::uint32_t format = kStateFormatPerUser;
};

// The file holds three short fields; anything near this is not ours.
inline constexpr std::size_t kMaxStateFileSize = 64 * 1024;

// The state kept at `path`; none when no file is there (no snapshot was
// accepted yet). A file that is there but cannot be read, is not a regular
// file, is too large or does not parse is an error naming the file: taking it
// for "no previous snapshot" would switch the drop check off unseen. So is
// one that another user owns or others may write (state_access.h).
base::Result<std::optional<SnapshotState>> ReadSnapshotState(const std::string& path);

// The state that the text of the file at `path` holds; errors name `path`.
base::Result<SnapshotState> DecodeSnapshotState(const std::string& path, std::string_view text);

// The text of the file that holds `state`.
std::string EncodeSnapshotState(const SnapshotState& state);

// Wrapped by every error of WriteSnapshotState: the run's packages were all
// accepted, only the state was not kept.
const base::Error& ErrStateNotWritten();

// Replaces the state at `path` atomically, mode 0600.
base::Error WriteSnapshotState(const std::string& path, const SnapshotState& state);

// The state written beside `path`, to be renamed over it once the snapshot
// was accepted. An error names the file: "cannot be written".
base::Result<util::PendingFile> PrepareSnapshotState(const std::string& path, const SnapshotState& state);

}  // namespace krel::safeguard
