#include "safeguard/users_file.h"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "util/read_file.h"

namespace krel::safeguard {
namespace {

constexpr std::string_view kMark = "KRELUSRS";
constexpr std::size_t kFixedHeaderSize = 8 + 4 + 4 + 8 + 2;  // mark, version, count, shown size, ID size
constexpr std::size_t kEntrySize = sizeof(UserEntry);
constexpr std::size_t kChecksumSize = 32;
constexpr std::size_t kMaxSyncIDSize = 255;

void PutLE(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

std::uint64_t GetLE(std::string_view bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::string Checksum(std::string_view bytes) {
  std::string out(kChecksumSize, '\0');
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), reinterpret_cast<unsigned char*>(out.data()), &size, EVP_sha256(),
             nullptr);
  return out;
}

base::Error Corrupt(std::string_view what) { return base::Errorf("it is corrupt: {}", what); }

// Where the entries of a file start, and what its header announces.
struct Layout {
  std::string_view sync_id;
  std::uint32_t count = 0;
  std::size_t table_at = 0;
  std::size_t shown_at = 0;
  std::size_t shown_size = 0;
};

base::Result<Layout> ReadLayout(std::string_view bytes) {
  if (bytes.size() < kFixedHeaderSize + kChecksumSize) return base::Fail(base::Error::New("it is truncated"));
  if (bytes.substr(0, kMark.size()) != kMark) return base::Fail(base::Error::New("it is not a per-user state file"));
  const auto version = GetLE(bytes, 8, 4);
  if (version != kUsersFileVersion) {
    return base::Fail(base::Errorf("its format version is {}, this version reads {}", version, kUsersFileVersion));
  }
  Layout l;
  l.count = static_cast<std::uint32_t>(GetLE(bytes, 12, 4));
  const std::uint64_t shown_size = GetLE(bytes, 16, 8);
  const std::size_t id_size = GetLE(bytes, 24, 2);
  if (id_size > kMaxSyncIDSize || shown_size > kMaxUsersFileSize) return base::Fail(Corrupt("its header is wrong"));
  l.sync_id = bytes.substr(kFixedHeaderSize, std::min(id_size, bytes.size() - kFixedHeaderSize));
  l.table_at = kFixedHeaderSize + id_size;
  l.shown_at = l.table_at + std::size_t{l.count} * kEntrySize;
  l.shown_size = static_cast<std::size_t>(shown_size);
  const std::size_t want = l.shown_at + l.shown_size + kChecksumSize;
  if (bytes.size() < want) return base::Fail(base::Error::New("it is truncated"));
  if (bytes.size() > want) return base::Fail(Corrupt("it is longer than its header says"));
  return l;
}

std::vector<UserEntry> ReadEntries(std::string_view bytes, const Layout& l) {
  std::vector<UserEntry> entries(l.count);
  std::size_t at = l.table_at;
  for (UserEntry& e : entries) {
    e.id = GetLE(bytes, at, 8);
    for (std::size_t f = 0; f < kUserFieldCount; ++f) {
      e.fields[f] = static_cast<std::uint32_t>(GetLE(bytes, at + 8 + 4 * f, 4));
    }
    at += kEntrySize;
  }
  return entries;
}

// Where each entry's id and e-mail start in `shown`; none when the section
// does not hold exactly one pair per entry.
std::optional<std::vector<std::size_t>> ShownOffsets(std::string_view shown, std::size_t count) {
  std::vector<std::size_t> offsets;
  offsets.reserve(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    offsets.push_back(at);
    for (int text = 0; text < 2; ++text) {
      if (shown.size() - at < 2) return std::nullopt;
      const std::size_t size = GetLE(shown, at, 2);
      if (size > kMaxShownTextSize || shown.size() - at - 2 < size) return std::nullopt;
      at += 2 + size;
    }
  }
  if (at != shown.size()) return std::nullopt;
  return offsets;
}

}  // namespace

std::string UsersFilePath(const std::string& state_file) { return state_file + ".users"; }

std::string EncodeUsersFile(std::string_view sync_id, const RunUsers& users,
                            std::span<const std::string_view> lines) {
  std::string shown;
  for (std::uint32_t line : users.line_of) {
    const RecordFields record = SplitRecordLine(lines[line]);
    AppendShownText(shown, record.id);
    AppendShownText(shown, record.fields[0]);
  }
  sync_id = sync_id.substr(0, kMaxSyncIDSize);
  std::string out;
  out.reserve(kFixedHeaderSize + sync_id.size() + users.entries.size() * kEntrySize + shown.size() + kChecksumSize);
  out += kMark;
  PutLE(out, kUsersFileVersion, 4);
  PutLE(out, users.entries.size(), 4);
  PutLE(out, shown.size(), 8);
  PutLE(out, sync_id.size(), 2);
  out += sync_id;
  for (const UserEntry& e : users.entries) {
    PutLE(out, e.id, 8);
    for (std::uint32_t field : e.fields) PutLE(out, field, 4);
  }
  out += shown;
  out += Checksum(out);
  return out;
}

base::Result<StoredUsers> DecodeUsersFile(std::string_view bytes, bool keep_shown) {
  auto layout = ReadLayout(bytes);
  if (!layout) return base::Fail(layout.error());
  const std::size_t body = bytes.size() - kChecksumSize;
  if (Checksum(bytes.substr(0, body)) != bytes.substr(body)) {
    return base::Fail(Corrupt("its checksum does not match its content"));
  }
  StoredUsers users;
  users.sync_id = std::string(layout->sync_id);
  users.entries = ReadEntries(bytes, *layout);
  if (!std::is_sorted(users.entries.begin(), users.entries.end())) {
    return base::Fail(Corrupt("its entries are out of order"));
  }
  const std::string_view shown = bytes.substr(layout->shown_at, layout->shown_size);
  auto offsets = ShownOffsets(shown, layout->count);
  if (!offsets) return base::Fail(Corrupt("its ids and e-mails do not match its entries"));
  if (keep_shown) {
    users.shown = std::string(shown);
    users.shown_at = std::move(*offsets);
  }
  return users;
}

base::Result<StoredUsers> ReadUsersFile(const std::string& path, bool keep_shown) {
  auto unusable = [&path](const base::Error& why) {
    return base::Fail(base::Errorf("safeguard per-user state file {} cannot be used: {}", path, why.Message()));
  };
  auto bytes = util::ReadFile(path, kMaxUsersFileSize);
  if (!bytes) return unusable(bytes.error());
  auto users = DecodeUsersFile(*bytes, keep_shown);
  if (!users) return unusable(users.error());
  return users;
}

}  // namespace krel::safeguard
