/*
 * Streams the per-user state out and gathers it back into memory. Writing to a path, a pending
 * file or a string goes through WriteUsersTo, which lays out a header, the entries, the ids and
 * e-mails, and a checksum, while ChunkedOut hashes the bytes and passes them to a sink. Reading
 * opens a StoredUsersFile from a path or from bytes, and Gather copies its users into a
 * StoredUsers. An entry and its texts are paired by position alone, so both sections must keep the
 * same order.
 */
#include "safeguard/users_file.h"

#include <openssl/evp.h>


#include <fmt/format.h>

#include "safeguard/state_access.h"
#include "safeguard/users_file_layout.h"
#include "safeguard/users_file_reader.h"
#include "util/atomic_write.h"
#include "util/openssl_ptr.h"
#include "util/write_file.h"

namespace krel::safeguard {
namespace {

// Lowest byte first whatever the host's byte order: 0x0102 in two bytes is stored as 02 01. Bits
// beyond `bytes` are dropped, so the caller picks a width that holds the value.
void StoreLE(char* at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

void PutLE(std::string& out, std::uint64_t value, int bytes) {
  // The buffer limits `bytes` to 8.
  char buf[8];
  StoreLE(buf, value, bytes);
  out.append(buf, static_cast<std::size_t>(bytes));
}

// Stores the id at offset 0 and the field hashes at 8, 12, 16 and 20. Going value by value, rather
// than copying the struct, keeps the host's byte order out of the file.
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

  // Keeps a reference to the sink, which must outlive this object.
  explicit ChunkedOut(const ByteSink& sink) : sink_(sink), sha_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(sha_.get(), EVP_sha256(), nullptr);
    // Room for a chunk that is one byte short plus one more user's texts, at most 2 * (2 + 1024) =
    // 2052 bytes, so the buffer need not grow between calls of Next.
    buf_.reserve(kChunk + kMaxShownTextSize * 2 + 64);
  }

  // Append to it, then call Next.
  std::string& Buffer() { return buf_; }
  // Flushes only from kChunk bytes on, so it has to be called after each user to keep the buffer
  // small.
  base::Error Next() { return buf_.size() >= kChunk ? Flush() : base::Error(); }

  // The rest, then the checksum of all.
  base::Error Finish() {
    // The last bytes must be hashed before the digest is closed; the checksum then goes straight
    // to the sink and is not part of what it covers.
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

// The size of the id and e-mail section: known before it is written, as the
// header that gives it comes first and is hashed first.
std::size_t ShownSize(std::span<const std::string_view> lines) {
  std::size_t size = 0;
  for (std::string_view line : lines) {
    const RecordFields record = SplitRecordLine(line);
    // The 4 is two lengths of two bytes, and the cuts must match AppendShownText: an id of 5 bytes
    // and an e-mail of 12 take 21. Summing in line order gives the right total because
    // UsersOfRecords puts each line into `line_of` once.
    size += 4 + CutShownText(record.id).size() + CutShownText(record.fields[0]).size();
  }
  return size;
}

// The users of a checked file, gathered whole.
base::Result<StoredUsers> Gather(const StoredUsersFile& file, bool keep_shown) {
  StoredUsers users;
  users.sync_id = file.SyncID();
  users.entries.reserve(file.Size());
  if (base::Error err = file.ForEachEntry([&users](const UserEntry& e) { users.entries.push_back(e); })) {
    return base::Fail(err);
  }
  // Without the texts `shown_at` stays empty, so HasShown() is false as soon as there is an entry.
  if (!keep_shown) return users;
  users.shown_at.reserve(file.Size());
  base::Error err = file.ForEachShown([&users](std::size_t, const ShownUser& shown) {
    // The start is noted before the pair is appended: if the first pair takes 21 bytes, the starts
    // are 0 and 21. `file` holds nothing but this section, so `shown_begin` stays 0.
    users.shown_at.push_back(users.file.size());
    AppendShownText(users.file, shown.id);
    AppendShownText(users.file, shown.email);
  });
  if (err) return base::Fail(err);
  return users;
}

}  // namespace

std::string UsersFilePath(const std::string& state_file) { return state_file + ".users"; }

base::Error WriteUsersTo(const ByteSink& sink, std::string_view sync_id, const RunUsers& users,
                         std::span<const std::string_view> lines) {
  // Cut before its size is written, so that the length in the header matches the bytes that follow
  // it.
  sync_id = sync_id.substr(0, kMaxSyncIDSize);
  ChunkedOut out(sink);
  std::string& buf = out.Buffer();
  buf += kUsersFileMark;
  PutLE(buf, kUsersFileVersion, 4);
  PutLE(buf, users.entries.size(), 4);
  PutLE(buf, ShownSize(lines), 8);
  PutLE(buf, sync_id.size(), 2);
  buf += sync_id;
  for (const UserEntry& e : users.entries) {
    PutEntry(buf, e);
    if (base::Error err = out.Next()) return err;
  }
  // Follows `line_of`, not the order of `lines`, so that the n-th pair of texts belongs to the
  // n-th sorted entry.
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
  // Streams chunk by chunk into the file, so the whole encoded text is never held in memory as
  // EncodeUsersFile holds it.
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
                                                 const RunUsers& users, std::span<const std::string_view> lines) {
  // The callback borrows the users and their lines, so they must stay unchanged until Write has
  // run it.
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
