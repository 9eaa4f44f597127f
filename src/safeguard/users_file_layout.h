#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "safeguard/user_entry.h"

namespace krel::safeguard {

// The pieces of the per-user file (users_file.h), shared by its writer and
// its reader.
inline constexpr std::string_view kUsersFileMark = "KRELUSRS";
inline constexpr std::size_t kUsersFixedHeaderSize = 8 + 4 + 4 + 8 + 2;  // mark, version, count, shown size, ID size
inline constexpr std::size_t kUsersEntrySize = sizeof(UserEntry);
inline constexpr std::size_t kUsersChecksumSize = 32;
inline constexpr std::size_t kMaxSyncIDSize = 255;

// The little-endian number of `size` bytes at `at`.
std::uint64_t GetLE(std::string_view bytes, std::size_t at, int size);

// The entry whose kUsersEntrySize bytes start at `at`.
UserEntry GetEntry(std::string_view bytes, std::size_t at);

// Where the parts of a file start, and what its header announces.
struct UsersLayout {
  std::string_view sync_id;
  std::uint32_t count = 0;
  std::size_t table_at = 0;
  std::size_t shown_at = 0;
  std::size_t shown_size = 0;

  // The size of the whole file.
  std::size_t FileSize() const { return shown_at + shown_size + kUsersChecksumSize; }
};

// The layout of a file of `total` bytes whose first bytes are `head` (at
// least the fixed header and the sync ID, when the file has them): all that
// is needed to know how much to read.
base::Result<UsersLayout> ReadUsersLayout(std::string_view head, std::uint64_t total);

base::Error CorruptUsersFile(std::string_view what);

}  // namespace krel::safeguard
