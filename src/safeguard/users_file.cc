#include "safeguard/users_file.h"

#include <openssl/evp.h>

#include <algorithm>

#include <fmt/format.h>

#include "safeguard/state_access.h"
#include "safeguard/users_file_layout.h"
#include "safeguard/users_file_reader.h"
#include "util/atomic_write.h"
#include "util/openssl_ptr.h"
#include "util/write_file.h"

namespace krel::safeguard {
namespace {

void StoreLE(char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void PutLE(std::string& out, std::uint64_t value, int bytes) {
  char buf[8];
  StoreLE(buf, value, bytes);
  out.append(buf, static_cast<std::size_t>(bytes));
}

void PutEntry(std::string& out, const UserEntry& e) {
  char buf[kUsersEntrySize];
  StoreLE(buf, e.id, 8);
  for (std::size_t f = 0; f < kUserFieldCount; ++f) StoreLE(buf + 8 + 4 * f, e.fields[f], 4);
  out.append(buf, kUsersEntrySize);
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
    std::string sum(kUsersChecksumSize, '\0');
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

// Turns the line number of each table position into the table position of
// each line, where they stand (following each cycle of the permutation).
void InvertInPlace(std::vector<std::uint32_t>& line_of) {
  constexpr std::uint32_t kDone = 0x80000000u;  // a file holds far fewer users
  for (std::uint32_t start = 0; start < line_of.size(); ++start) {
    if ((line_of[start] & kDone) != 0) continue;
    std::uint32_t p = start;
    std::uint32_t line = line_of[start];
    for (;;) {
      const std::uint32_t next = line_of[line];
      line_of[line] = p | kDone;
      if (line == start) break;
      p = line;
      line = next;
    }
  }
  for (std::uint32_t& p : line_of) p &= ~kDone;
}

// The ids and e-mails of `line_of`'s users, in table order, from the lines
// `walk` hands on in line order: each pass over the lines gathers those of
// one range of table positions, about `pass_bytes` of the `shown_size`.
base::Error WriteShown(ChunkedOut& out, std::vector<std::uint32_t> line_of, std::uint64_t shown_size,
                       const LineWalk& walk, std::uint64_t pass_bytes) {
  const std::size_t n = line_of.size();
  if (n == 0) return {};
  InvertInPlace(line_of);
  const std::vector<std::uint32_t>& position = line_of;  // of each line in the table
  shown_size = std::max<std::uint64_t>(1, shown_size);
  const std::size_t per_pass = static_cast<std::size_t>(std::max<std::uint64_t>(1, pass_bytes * n / shown_size));
  std::string gathered;
  std::vector<std::uint32_t> at;  // where each position's pair starts in `gathered`
  std::string& buf = out.Buffer();
  for (std::size_t lo = 0; lo < n; lo += per_pass) {
    const std::size_t hi = std::min(n, lo + per_pass);
    gathered.clear();
    // The ids' hashes spread a range's bytes evenly: its share and a little.
    const std::uint64_t share = shown_size * (hi - lo) / n;
    gathered.reserve(static_cast<std::size_t>(share + share / 16 + 4096));
    at.assign(hi - lo, 0);
    std::size_t line = 0;
    base::Error err = walk([&](std::string_view text) {
      const std::size_t p = line < n ? position[line] : n;
      ++line;
      if (p < lo || p >= hi) return;
      at[p - lo] = static_cast<std::uint32_t>(gathered.size());
      const RecordFields record = SplitRecordLine(text);
      AppendShownText(gathered, record.id);
      AppendShownText(gathered, record.fields[0]);
    });
    if (err) return err;
    if (line != n) return base::Errorf("the snapshot has {} record lines, its users {}", line, n);
    for (std::size_t p = lo; p < hi; ++p) {
      const std::size_t from = at[p - lo];
      const std::size_t id_end = from + 2 + ShownTextLength(gathered, from);
      buf.append(gathered, from, id_end + 2 + ShownTextLength(gathered, id_end) - from);
      if (base::Error next = out.Next()) return next;
    }
  }
  return {};
}

// The users of a checked file, gathered whole.
base::Result<StoredUsers> Gather(const StoredUsersFile& file, bool keep_shown) {
  StoredUsers users;
  users.sync_id = file.SyncID();
  users.entries.reserve(file.Size());
  if (base::Error err = file.ForEachEntry([&users](const UserEntry& e) { users.entries.push_back(e); })) {
    return base::Fail(err);
  }
  if (!keep_shown) return users;
  users.shown_at.reserve(file.Size());
  base::Error err = file.ForEachShown([&users](std::size_t, const ShownUser& shown) {
    users.shown_at.push_back(users.file.size());
    AppendShownText(users.file, shown.id);
    AppendShownText(users.file, shown.email);
  });
  if (err) return base::Fail(err);
  return users;
}

}  // namespace

std::string UsersFilePath(const std::string& state_file) { return state_file + ".users"; }

base::Error WriteUsersWalking(const ByteSink& sink, std::string_view sync_id, RunUsers users, const LineWalk& lines,
                              std::uint64_t pass_bytes) {
  sync_id = sync_id.substr(0, kMaxSyncIDSize);
  ChunkedOut out(sink);
  std::string& buf = out.Buffer();
  buf += kUsersFileMark;
  PutLE(buf, kUsersFileVersion, 4);
  PutLE(buf, users.entries.size(), 4);
  PutLE(buf, users.shown_size, 8);
  PutLE(buf, sync_id.size(), 2);
  buf += sync_id;
  for (const UserEntry& e : users.entries) {
    PutEntry(buf, e);
    if (base::Error err = out.Next()) return err;
  }
  // Written: the walks over the lines need only the line numbers.
  std::vector<UserEntry>().swap(users.entries);
  if (base::Error err = WriteShown(out, std::move(users.line_of), users.shown_size, lines, pass_bytes)) return err;
  return out.Finish();
}

base::Error WriteUsersTo(const ByteSink& sink, std::string_view sync_id, const RunUsers& users,
                         std::span<const std::string_view> lines) {
  return WriteUsersWalking(sink, sync_id, users, WalkOf(lines));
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
  auto file = StoredUsersFile::FromBytes(std::move(bytes));
  if (!file) return base::Fail(file.error());
  return Gather(*file, keep_shown);
}

base::Result<StoredUsers> ReadUsersFile(const std::string& path, bool keep_shown) {
  auto file = StoredUsersFile::Open(path);
  if (!file) return base::Fail(file.error());
  return Gather(*file, keep_shown);
}

base::Result<util::PendingFile> PrepareUsersFile(const std::string& path, std::string_view sync_id,
                                                 RunUsers users, const LineWalk& lines) {
  auto pending = util::PendingFile::Write(path, [&](int fd, const std::string& name) {
    return WriteUsersWalking([fd, &name](std::string_view bytes) { return util::WriteAll(fd, bytes, name); },
                             sync_id, std::move(users), lines);
  });
  if (!pending) {
    return base::Fail(base::Errorf("{} {} cannot be written: {}", kUsersFileKind, path, pending.error().Message()));
  }
  return pending;
}

}  // namespace krel::safeguard
