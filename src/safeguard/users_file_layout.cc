/*
 * Decodes the little-endian numbers of a per-user file and turns its header into the offsets of
 * its parts. ReadUsersLayout works only on the first bytes and the total size its caller passes,
 * and succeeds only when that size is exactly what the header adds up to. Checksum and entry order
 * are left to the caller.
 */
#include "safeguard/users_file_layout.h"

#include <algorithm>

#include "safeguard/snapshot_users.h"
#include "safeguard/users_file.h"

namespace krel::safeguard {

std::uint64_t GetLE(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  // Goes from the last byte down, so 2C 01 gives 1, then 1 * 256 + 44 = 300. The unsigned cast
  // keeps bytes from 0x80 up from sign-extending over the higher bits.
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

UserEntry GetEntry(std::string_view bytes, std::size_t at) {
  UserEntry e;
  e.id = GetLE(bytes, at, 8);
  for (std::size_t f = 0; f < kUserFieldCount; ++f) e.fields[f] = static_cast<std::uint32_t>(GetLE(bytes, at + 8 + 4 * f, 4));
  return e;
}

base::Error CorruptUsersFile(std::string_view what) { return base::Errorf("it is corrupt: {}", what); }

base::Result<UsersLayout> ReadUsersLayout(std::string_view head, std::uint64_t total) {
  if (total < kUsersFixedHeaderSize + kUsersChecksumSize || head.size() < kUsersFixedHeaderSize) {
    return base::Fail(base::Error::New("it is truncated"));
  }
  if (head.substr(0, kUsersFileMark.size()) != kUsersFileMark) {
    return base::Fail(base::Error::New("it is not a per-user state file"));
  }
  const auto version = GetLE(head, 8, 4);
  if (version != kUsersFileVersion) {
    return base::Fail(base::Errorf("its format version is {}, this version reads {}", version, kUsersFileVersion));
  }
  UsersLayout l;
  l.count = static_cast<std::uint32_t>(GetLE(head, 12, 4));
  const std::uint64_t shown_size = GetLE(head, 16, 8);
  const std::size_t id_size = GetLE(head, 24, 2);
  // Every entry's id and e-mail take at most two lengths and two cut texts.
  const std::uint64_t most_shown = std::uint64_t{l.count} * (4 + 2 * kMaxShownTextSize);
  // Bounding the shown size here also keeps a huge value from wrapping the sum below.
  if (id_size > kMaxSyncIDSize || shown_size > most_shown) return base::Fail(CorruptUsersFile("its header is wrong"));
  const std::uint64_t want =
      kUsersFixedHeaderSize + id_size + std::uint64_t{l.count} * kUsersEntrySize + shown_size + kUsersChecksumSize;
  if (want > kMaxUsersFileSize) return base::Fail(CorruptUsersFile("its header is wrong"));
  if (total < want || head.size() < std::min<std::uint64_t>(total, kUsersFixedHeaderSize + id_size)) {
    return base::Fail(base::Error::New("it is truncated"));
  }
  if (total > want) return base::Fail(CorruptUsersFile("it is longer than its header says"));
  // A view into `head`: copy it before those bytes go away.
  l.sync_id = head.substr(kUsersFixedHeaderSize, id_size);
  l.table_at = kUsersFixedHeaderSize + id_size;
  // With a 10-byte sync ID and 3 entries, the table starts at 36 and the texts at 36 + 72 = 108.
  l.shown_at = l.table_at + std::size_t{l.count} * kUsersEntrySize;
  l.shown_size = static_cast<std::size_t>(shown_size);
  return l;
}

}  // namespace krel::safeguard
