#include "safeguard/users_file_reader.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "safeguard/state_access.h"
#include "safeguard/users_file_layout.h"
#include "util/openssl_ptr.h"
#include "util/read_file.h"
#include "util/unique_fd.h"

namespace krel::safeguard {

// Where the file's bytes come from: the open file, or bytes in memory.
struct StoredUsersFile::Source {
  util::UniqueFd fd;
  std::string path;
  std::string bytes;

  // Fills `buffer` from `offset`, up to its size or the end; how many bytes.
  base::Result<std::size_t> Read(std::uint64_t offset, std::string& buffer) const {
    if (fd.Valid()) return util::ReadAt(fd, path, offset, buffer);
    const std::size_t got = offset >= bytes.size() ? 0 : std::min(buffer.size(), bytes.size() - offset);
    std::memcpy(buffer.data(), bytes.data() + offset, got);
    return got;
  }
};

namespace {

using Source = StoredUsersFile::Source;
using Sha = std::unique_ptr<EVP_MD_CTX, util::CallFree<EVP_MD_CTX_free>>;

base::Error Truncated() { return base::Error::New("it is truncated"); }

// The bytes of [begin, end) of a file, a piece at a time, each hashed into
// `sha` (when given) as it is read.
class PieceReader {
 public:
  static constexpr std::size_t kPiece = 256 * 1024;

  PieceReader(const Source& source, std::size_t begin, std::size_t end, EVP_MD_CTX* sha = nullptr)
      : source_(source), next_(begin), end_(end), sha_(sha) {}

  // The next `n` bytes (at most a piece), left in place; none when the
  // range ends first. Valid until the next call.
  base::Result<std::optional<std::string_view>> Peek(std::size_t n) {
    while (buf_.size() - pos_ < n && next_ < end_) {
      buf_.erase(0, pos_);
      pos_ = 0;
      piece_.resize(std::min(kPiece, end_ - next_));
      auto got = source_.Read(next_, piece_);
      if (!got) return base::Fail(got.error());
      if (*got == 0) return base::Fail(Truncated());
      piece_.resize(*got);
      if (sha_) EVP_DigestUpdate(sha_, piece_.data(), piece_.size());
      buf_ += piece_;
      next_ += *got;
    }
    if (buf_.size() - pos_ < n) return std::optional<std::string_view>();
    return std::optional<std::string_view>(std::string_view(buf_).substr(pos_, n));
  }

  void Skip(std::size_t n) { pos_ += n; }

  // Reads what is left of the range, for its hash.
  base::Error Drain() {
    buf_.clear();
    pos_ = 0;
    while (next_ < end_) {
      auto piece = Peek(std::min(kPiece, end_ - next_));
      if (!piece) return piece.error();
      buf_.clear();
    }
    return {};
  }

  bool AtEnd() const { return pos_ == buf_.size() && next_ == end_; }

 private:
  const Source& source_;
  std::size_t next_;
  std::size_t end_;
  EVP_MD_CTX* sha_;
  std::string buf_;
  std::size_t pos_ = 0;
  std::string piece_;
};

// The next entry's id and e-mail, each after its length in two bytes; none
// when the range ends first or a length is beyond the limit.
base::Result<std::optional<ShownUser>> NextShown(PieceReader& in) {
  using Out = base::Result<std::optional<ShownUser>>;
  // The pair's first `n` bytes; `done` when the range ended first.
  std::string_view pair;
  bool done = false;
  auto peek = [&](std::size_t n) -> base::Error {
    auto got = in.Peek(n);
    if (!got) return got.error();
    done = !*got;
    if (!done) pair = **got;
    return {};
  };
  if (base::Error err = peek(2)) return Out(base::Fail(err));
  if (done) return Out(std::nullopt);
  const std::size_t id_size = GetLE(pair, 0, 2);
  if (id_size > kMaxShownTextSize) return Out(std::nullopt);
  if (base::Error err = peek(4 + id_size)) return Out(base::Fail(err));
  if (done) return Out(std::nullopt);
  const std::size_t email_size = GetLE(pair, 2 + id_size, 2);
  if (email_size > kMaxShownTextSize) return Out(std::nullopt);
  if (base::Error err = peek(4 + id_size + email_size)) return Out(base::Fail(err));
  if (done) return Out(std::nullopt);
  in.Skip(pair.size());
  return Out(ShownUser{pair.substr(2, id_size), pair.substr(4 + id_size)});
}

// What is wrong with the file's body, besides its checksum: the first
// problem found in one pass over the table and the ids and e-mails.
base::Result<base::Error> CheckBody(PieceReader& in, const UsersLayout& l) {
  UserEntry previous;
  for (std::size_t i = 0; i < l.count; ++i) {
    auto bytes = in.Peek(kUsersEntrySize);
    if (!bytes) return base::Fail(bytes.error());
    if (!*bytes) return base::Fail(Truncated());
    const UserEntry entry = GetEntry(**bytes, 0);
    in.Skip(kUsersEntrySize);
    if (i > 0 && entry < previous) return CorruptUsersFile("its entries are out of order");
    previous = entry;
  }
  for (std::size_t i = 0; i < l.count; ++i) {
    auto shown = NextShown(in);
    if (!shown) return base::Fail(shown.error());
    if (!*shown) return CorruptUsersFile("its ids and e-mails do not match its entries");
  }
  if (!in.AtEnd()) return CorruptUsersFile("its ids and e-mails do not match its entries");
  return base::Error();
}

// Checks the whole file of layout `l`: its checksum first, then its body.
base::Error CheckFile(const Source& source, const UsersLayout& l) {
  Sha sha(EVP_MD_CTX_new());
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  const std::size_t body = l.shown_at + l.shown_size;
  PieceReader in(source, 0, body, sha.get());
  auto head = in.Peek(l.table_at);
  if (!head) return head.error();
  if (!*head) return Truncated();
  in.Skip(l.table_at);
  auto problem = CheckBody(in, l);
  if (!problem) return problem.error();
  if (base::Error err = in.Drain()) return err;
  std::string want(kUsersChecksumSize, '\0');
  EVP_DigestFinal_ex(sha.get(), reinterpret_cast<unsigned char*>(want.data()), nullptr);
  // One byte more than the header allows tells a file that grew meanwhile.
  std::string sum(kUsersChecksumSize + 1, '\0');
  auto got = source.Read(body, sum);
  if (!got) return got.error();
  if (*got < kUsersChecksumSize) return Truncated();
  if (*got > kUsersChecksumSize) return CorruptUsersFile("it is longer than its header says");
  sum.resize(kUsersChecksumSize);
  if (sum != want) return CorruptUsersFile("its checksum does not match its content");
  return *problem;
}

}  // namespace

base::Result<StoredUsersFile> StoredUsersFile::Open(const std::string& path) {
  auto unusable = [&path](const base::Error& why) {
    return base::Fail(base::Errorf("{} {} cannot be used: {}", kUsersFileKind, path, why.Message()));
  };
  auto fd = util::OpenRegularFile(path);
  if (!fd) return unusable(fd.error());
  struct stat st {};
  if (::fstat(fd->Raw(), &st) != 0) return unusable(base::Errorf("stat {}: {}", path, std::strerror(errno)));
  if (base::Error err = CheckStateAccess(st, kUsersFileKind, path)) return base::Fail(err);
  auto source = std::make_shared<Source>(Source{std::move(*fd), path, {}});
  // The header says how large the file must be: no more is ever read, and a
  // file that is not one of ours is refused after its first bytes.
  std::string head(kUsersFixedHeaderSize + kMaxSyncIDSize, '\0');
  auto got = source->Read(0, head);
  if (!got) return unusable(got.error());
  head.resize(*got);
  auto checked = Checked(std::move(source), head, static_cast<std::uint64_t>(st.st_size));
  if (!checked) return unusable(checked.error());
  return checked;
}

base::Result<StoredUsersFile> StoredUsersFile::FromBytes(std::string bytes) {
  auto source = std::make_shared<Source>(Source{util::UniqueFd(), {}, std::move(bytes)});
  const std::string_view all = source->bytes;
  return Checked(std::move(source), all, all.size());
}

base::Result<StoredUsersFile> StoredUsersFile::Checked(std::shared_ptr<const Source> source, std::string_view head,
                                                       std::uint64_t total) {
  auto layout = ReadUsersLayout(head, total);
  if (!layout) return base::Fail(layout.error());
  if (base::Error err = CheckFile(*source, *layout)) return base::Fail(err);
  StoredUsersFile out;
  out.sync_id_ = std::string(layout->sync_id);
  out.count_ = layout->count;
  out.table_at_ = layout->table_at;
  out.shown_at_ = layout->shown_at;
  out.shown_size_ = layout->shown_size;
  out.source_ = std::move(source);
  return out;
}

base::Error StoredUsersFile::named(base::Error err) const {
  if (!err || source_->path.empty()) return err;
  return base::Errorf("{} {} cannot be used: {}", kUsersFileKind, source_->path, err.Message());
}

base::Error StoredUsersFile::ForEachEntry(const std::function<void(const UserEntry&)>& take) const {
  PieceReader in(*source_, table_at_, shown_at_);
  for (std::size_t i = 0; i < count_; ++i) {
    auto bytes = in.Peek(kUsersEntrySize);
    if (!bytes) return named(bytes.error());
    if (!*bytes) return named(Truncated());
    take(GetEntry(**bytes, 0));
    in.Skip(kUsersEntrySize);
  }
  return {};
}

base::Error StoredUsersFile::ForEachShown(const std::function<void(std::size_t, const ShownUser&)>& take) const {
  PieceReader in(*source_, shown_at_, shown_at_ + shown_size_);
  for (std::size_t i = 0; i < count_; ++i) {
    auto shown = NextShown(in);
    if (!shown) return named(shown.error());
    if (!*shown) return named(CorruptUsersFile("its ids and e-mails do not match its entries"));
    take(i, **shown);
  }
  return {};
}

}  // namespace krel::safeguard
