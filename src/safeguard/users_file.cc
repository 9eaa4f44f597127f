#include "safeguard/users_file.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "safeguard/state_access.h"
#include "util/atomic_write.h"
#include "util/openssl_ptr.h"
#include "util/read_file.h"
#include "util/write_file.h"

namespace krel::safeguard {
namespace {

constexpr std::string_view kMark = "KRELUSRS";
constexpr std::size_t kFixedHeaderSize = 8 + 4 + 4 + 8 + 2;  // mark, version, count, shown size, ID size
constexpr std::size_t kEntrySize = sizeof(UserEntry);
constexpr std::size_t kChecksumSize = 32;
constexpr std::size_t kMaxSyncIDSize = 255;

void StoreLE(char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void PutLE(std::string& out, std::uint64_t value, int bytes) {
  char buf[8];
  StoreLE(buf, value, bytes);
  out.append(buf, static_cast<std::size_t>(bytes));
}

void PutEntry(std::string& out, const UserEntry& e) {
  char buf[kEntrySize];
  StoreLE(buf, e.id, 8);
  for (std::size_t f = 0; f < kUserFieldCount; ++f) StoreLE(buf + 8 + 4 * f, e.fields[f], 4);
  out.append(buf, kEntrySize);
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

// Gathers a file's bytes into chunks, hashes them and hands each on.
class ChunkedOut {
 public:
  static constexpr std::size_t kChunk = 256 * 1024;

  explicit ChunkedOut(const ByteSink& sink) : sink_(sink), sha_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr);
    buf_.reserve(kChunk + kMaxShownTextSize * 2 + 64);
  }

  // Append to it, then call Next.
  std::string& Buffer() { return buf_; }
  base::Error Next() { return buf_.size() >= kChunk ? Flush() : base::Error(); }

  // The rest, then the checksum of all.
  base::Error Finish() {
    if (base::Error err = Flush()) return err;
    std::string sum(kChecksumSize, '\0');
    EVP_DigestFinal_ex(sha_.get(), reinterpret_cast<unsigned char*>(sum.data()), nullptr);
    return sink_(sum);
  }

 private:
  base::Error Flush() {
    EVP_DigestUpdate(sha_.get(), buf_.data(), buf_.size());
    base::Error err = sink_(buf_);
    buf_.clear();
    return err;
  }

  const ByteSink& sink_;
  std::unique_ptr<EVP_MD_CTX, util::CallFree<EVP_MD_CTX_free>> sha_;
  std::string buf_;
};

// The size of the id and e-mail section: known before it is written, as the
// header that gives it comes first and is hashed first.
std::size_t ShownSize(std::span<const std::string_view> lines) {
  std::size_t size = 0;
  for (std::string_view line : lines) {
    const RecordFields record = SplitRecordLine(line);
    size += 4 + CutShownText(record.id).size() + CutShownText(record.fields[0]).size();
  }
  return size;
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

// The layout of a file of `total` bytes whose first bytes are `head` (at
// least the fixed header and the sync ID, when the file has them): all that
// is needed to know how much to read.
base::Result<Layout> ReadLayout(std::string_view head, std::uint64_t total) {
  if (total < kFixedHeaderSize + kChecksumSize || head.size() < kFixedHeaderSize) {
    return base::Fail(base::Error::New("it is truncated"));
  }
  if (head.substr(0, kMark.size()) != kMark) return base::Fail(base::Error::New("it is not a per-user state file"));
  const auto version = GetLE(head, 8, 4);
  if (version != kUsersFileVersion) {
    return base::Fail(base::Errorf("its format version is {}, this version reads {}", version, kUsersFileVersion));
  }
  Layout l;
  l.count = static_cast<std::uint32_t>(GetLE(head, 12, 4));
  const std::uint64_t shown_size = GetLE(head, 16, 8);
  const std::size_t id_size = GetLE(head, 24, 2);
  // Every entry's id and e-mail take at most two lengths and two cut texts.
  const std::uint64_t most_shown = std::uint64_t{l.count} * (4 + 2 * kMaxShownTextSize);
  if (id_size > kMaxSyncIDSize || shown_size > most_shown) return base::Fail(Corrupt("its header is wrong"));
  const std::uint64_t want =
      kFixedHeaderSize + id_size + std::uint64_t{l.count} * kEntrySize + shown_size + kChecksumSize;
  if (want > kMaxUsersFileSize) return base::Fail(Corrupt("its header is wrong"));
  if (total < want || head.size() < std::min<std::uint64_t>(total, kFixedHeaderSize + id_size)) {
    return base::Fail(base::Error::New("it is truncated"));
  }
  if (total > want) return base::Fail(Corrupt("it is longer than its header says"));
  l.sync_id = head.substr(kFixedHeaderSize, id_size);
  l.table_at = kFixedHeaderSize + id_size;
  l.shown_at = l.table_at + std::size_t{l.count} * kEntrySize;
  l.shown_size = static_cast<std::size_t>(shown_size);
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

base::Error WriteUsersTo(const ByteSink& sink, std::string_view sync_id, const RunUsers& users,
                         std::span<const std::string_view> lines) {
  sync_id = sync_id.substr(0, kMaxSyncIDSize);
  ChunkedOut out(sink);
  std::string& buf = out.Buffer();
  buf += kMark;
  PutLE(buf, kUsersFileVersion, 4);
  PutLE(buf, users.entries.size(), 4);
  PutLE(buf, ShownSize(lines), 8);
  PutLE(buf, sync_id.size(), 2);
  buf += sync_id;
  for (const UserEntry& e : users.entries) {
    PutEntry(buf, e);
    if (base::Error err = out.Next()) return err;
  }
  for (std::uint32_t line : users.line_of) {
    const RecordFields record = SplitRecordLine(lines[line]);
    AppendShownText(buf, record.id);
    AppendShownText(buf, record.fields[0]);
    if (base::Error err = out.Next()) return err;
  }
  return out.Finish();
}

std::string EncodeUsersFile(std::string_view sync_id, const RunUsers& users,
                            std::span<const std::string_view> lines) {
  std::string out;
  (void)WriteUsersTo(
      [&out](std::string_view bytes) {
        out.append(bytes);
        return base::Error();
      },
      sync_id, users, lines);
  return out;
}

base::Error WriteUsersFile(const std::string& path, std::string_view sync_id, const RunUsers& users,
                           std::span<const std::string_view> lines) {
  return util::WriteFileAtomicallyFrom(path, [&](int fd, const std::string& name) {
    return WriteUsersTo([fd, &name](std::string_view bytes) { return util::WriteAll(fd, bytes, name); }, sync_id,
                        users, lines);
  });
}

base::Result<StoredUsers> DecodeUsersFile(std::string bytes, bool keep_shown) {
  auto layout = ReadLayout(bytes, bytes.size());
  if (!layout) return base::Fail(layout.error());
  const std::string_view view(bytes);
  const std::size_t body = view.size() - kChecksumSize;
  if (Checksum(view.substr(0, body)) != view.substr(body)) {
    return base::Fail(Corrupt("its checksum does not match its content"));
  }
  StoredUsers users;
  users.sync_id = std::string(layout->sync_id);
  users.entries = ReadEntries(view, *layout);
  if (!std::is_sorted(users.entries.begin(), users.entries.end())) {
    return base::Fail(Corrupt("its entries are out of order"));
  }
  auto offsets = ShownOffsets(view.substr(layout->shown_at, layout->shown_size), layout->count);
  if (!offsets) return base::Fail(Corrupt("its ids and e-mails do not match its entries"));
  if (keep_shown) {
    users.shown_begin = layout->shown_at;
    users.shown_at = std::move(*offsets);
    users.file = std::move(bytes);
  }
  return users;
}

base::Result<StoredUsers> ReadUsersFile(const std::string& path, bool keep_shown) {
  auto unusable = [&path](const base::Error& why) {
    return base::Fail(base::Errorf("{} {} cannot be used: {}", kUsersFileKind, path, why.Message()));
  };
  auto fd = util::OpenRegularFile(path);
  if (!fd) return unusable(fd.error());
  struct stat st {};
  if (::fstat(fd->Raw(), &st) != 0) return unusable(base::Errorf("stat {}: {}", path, std::strerror(errno)));
  if (base::Error err = CheckStateAccess(st, kUsersFileKind, path)) return base::Fail(err);
  // The header says how large the file must be: no more is ever read, and a
  // file that is not one of ours is refused after its first bytes.
  std::string head(kFixedHeaderSize + kMaxSyncIDSize, '\0');
  auto got = util::ReadAt(*fd, path, 0, head);
  if (!got) return unusable(got.error());
  head.resize(*got);
  auto layout = ReadLayout(head, static_cast<std::uint64_t>(st.st_size));
  if (!layout) return unusable(layout.error());
  const std::size_t want = layout->shown_at + layout->shown_size + kChecksumSize;
  // One byte more than the header allows tells a file that grew meanwhile.
  std::string bytes(want + 1, '\0');
  got = util::ReadAt(*fd, path, 0, bytes);
  if (!got) return unusable(got.error());
  if (*got != want) return unusable(base::Error::New(*got < want ? "it is truncated" : "it is corrupt: it is longer than its header says"));
  bytes.resize(want);
  auto users = DecodeUsersFile(std::move(bytes), keep_shown);
  if (!users) return unusable(users.error());
  return users;
}

base::Result<util::PendingFile> PrepareUsersFile(const std::string& path, std::string_view sync_id,
                                                 const RunUsers& users, std::span<const std::string_view> lines) {
  auto pending = util::PendingFile::Write(path, [&](int fd, const std::string& name) {
    return WriteUsersTo([fd, &name](std::string_view bytes) { return util::WriteAll(fd, bytes, name); }, sync_id,
                        users, lines);
  });
  if (!pending) {
    return base::Fail(base::Errorf("{} {} cannot be written: {}", kUsersFileKind, path, pending.error().Message()));
  }
  return pending;
}

}  // namespace krel::safeguard
