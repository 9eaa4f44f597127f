#include "sync/batch_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "util/openssl_error.h"
#include "util/openssl_ptr.h"

namespace krel::sync {
namespace {

constexpr std::size_t kKeySize = 32;    // AES-256
constexpr std::size_t kNonceSize = 12;  // GCM's own nonce size
constexpr std::size_t kTagSize = 16;

// What a batch's tag vouches for besides its bytes: its place in the file,
// its length and its count of records, each 32-bit little-endian.
using BatchLabel = std::array<unsigned char, 12>;

BatchLabel LabelOf(std::uint32_t index, std::uint32_t size, std::uint32_t records) {
  BatchLabel label{};
  const std::uint32_t fields[] = {index, size, records};
  for (std::size_t f = 0; f < 3; ++f) {
    for (std::size_t b = 0; b < 4; ++b) label[f * 4 + b] = static_cast<unsigned char>(fields[f] >> (8 * b));
  }
  return label;
}

// The first entry of a colon-separated list that systemd sets, when set.
std::string FirstEntryOf(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return "";
  std::string first(value);
  first = first.substr(0, first.find(':'));
  return first;
}

// Moves all `size` bytes at `offset` with `io` (pread or pwrite), going on
// after a short move; errno's text, or `at_end` when the file moves no more.
template <typename Io, typename Byte>
base::Error WholeAt(Io io, int fd, Byte* bytes, std::size_t size, off_t offset, const char* at_end) {
  while (size > 0) {
    const ssize_t n = io(fd, bytes, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Error::New(std::strerror(errno));
    if (n == 0) return base::Error::New(at_end);
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return {};
}

base::Error WriteAllAt(int fd, const unsigned char* bytes, std::size_t size, off_t offset) {
  return WholeAt(::pwrite, fd, bytes, size, offset, "the file takes no more bytes");
}

base::Error ReadAllAt(int fd, unsigned char* bytes, std::size_t size, off_t offset) {
  return WholeAt(::pread, fd, bytes, size, offset, "the file ends early");
}

}  // namespace

std::string SpoolDirectory() {
  for (const char* variable : {"STATE_DIRECTORY", "RUNTIME_DIRECTORY"}) {
    std::string dir = FirstEntryOf(variable);
    if (!dir.empty()) return dir;
  }
  return "/tmp";
}

const base::Error& ErrSpoolFailed() {
  static const base::Error err = base::Error::New("the batches could not be kept on disk");
  return err;
}

struct BatchSpool::State {
  struct Batch {
    off_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t records = 0;
  };

  ~State() { OPENSSL_cleanse(key.data(), key.size()); }

  // A failure of `what` on the spool: wraps ErrSpoolFailed, names the file.
  base::Error Failed(const std::string& what, const base::Error& why) const {
    return base::Error::Wrap(fmt::format("batch spool: {} the unlinked temporary file in {}: {}; nothing was sent",
                                         what, where, why.Message()),
                             ErrSpoolFailed());
  }

  std::string directory;  // empty: `file` was handed over
  std::string where;
  util::RandomSource random;
  std::array<unsigned char, kKeySize> key{};
  bool keyed = false;  // the key is made with the first batch kept
  util::UniqueFd file;
  std::vector<Batch> batches;
  off_t end = 0;
};

BatchSpool::BatchSpool(std::unique_ptr<State> state) : state_(std::move(state)) {}
BatchSpool::BatchSpool(BatchSpool&&) noexcept = default;
BatchSpool& BatchSpool::operator=(BatchSpool&&) noexcept = default;
BatchSpool::~BatchSpool() = default;

base::Result<BatchSpool> BatchSpool::InDirectory(std::string directory, util::RandomSource random) {
  auto state = std::make_unique<State>();
  state->where = directory;
  state->directory = std::move(directory);
  state->random = std::move(random);
  return BatchSpool(std::move(state));
}

base::Result<BatchSpool> BatchSpool::OnFile(util::UniqueFd file, std::string where, util::RandomSource random) {
  auto spool = InDirectory("", std::move(random));
  if (!spool) return spool;
  spool->state_->where = std::move(where);
  spool->state_->file = std::move(file);
  return spool;
}

base::Error BatchSpool::open() {
  State& s = *state_;
  // Readable and writable by this process alone, and never linked: no other
  // process finds it, and it goes with the descriptor.
  const int fd = ::open(s.directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return s.Failed("making", base::Error::New(std::strerror(errno)));
  s.file = util::UniqueFd(fd);
  return {};
}

base::Error BatchSpool::Append(std::span<char> data, std::uint32_t records) {
  State& s = *state_;
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    return s.Failed("writing to", base::Error::New("a batch too large"));
  }
  if (!s.file.Valid()) {
    if (base::Error err = open()) return err;
  }
  // Made here rather than with the spool: a run whose users fit one batch
  // never spools, and so never seeds OpenSSL's generator for it.
  if (!s.keyed) {
    if (base::Error err = s.random(s.key)) return s.Failed("a key for", err);
    s.keyed = true;
  }
  const auto index = static_cast<std::uint32_t>(s.batches.size());
  const auto size = static_cast<std::uint32_t>(data.size());
  std::array<unsigned char, kNonceSize> nonce{};
  std::array<unsigned char, kTagSize> tag{};
  if (base::Error err = s.random(nonce)) return s.Failed("a nonce for", err);

  const BatchLabel label = LabelOf(index, size, records);
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  util::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, s.key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, label.data(), static_cast<int>(label.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes, &len, bytes, static_cast<int>(size)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag.data()) != 1) {
    return s.Failed("sealing a batch for", util::OpenSSLError("AES-256-GCM"));
  }

  // nonce | ciphertext | tag
  const off_t at = s.end;
  base::Error err = WriteAllAt(s.file.Raw(), nonce.data(), nonce.size(), at);
  if (!err) err = WriteAllAt(s.file.Raw(), bytes, size, at + static_cast<off_t>(kNonceSize));
  if (!err) err = WriteAllAt(s.file.Raw(), tag.data(), tag.size(), at + static_cast<off_t>(kNonceSize + size));
  if (err) return s.Failed(fmt::format("writing batch {} to", index + 1), err);
  s.batches.push_back(State::Batch{at, size, records});
  s.end = at + static_cast<off_t>(kNonceSize + size + kTagSize);
  return {};
}

void BatchSpool::Clear() {
  State& s = *state_;
  s.batches.clear();
  s.end = 0;
  // A handed-over file cannot be made again: it is emptied instead.
  if (s.directory.empty()) {
    if (s.file.Valid() && ::ftruncate(s.file.Raw(), 0) != 0) s.file.Close();
    return;
  }
  s.file.Close();
}

std::uint32_t BatchSpool::Count() const { return static_cast<std::uint32_t>(state_->batches.size()); }

std::uint32_t BatchSpool::RecordsOf(std::uint32_t index) const { return state_->batches.at(index).records; }

base::Result<std::uint32_t> BatchSpool::Read(std::uint32_t index, std::string& data) const {
  const State& s = *state_;
  const State::Batch& batch = s.batches.at(index);
  const std::string what = fmt::format("reading batch {} back from", index + 1);
  std::array<unsigned char, kNonceSize> nonce{};
  std::array<unsigned char, kTagSize> tag{};
  base::Error err = ReadAllAt(s.file.Raw(), nonce.data(), nonce.size(), batch.offset);
  const std::size_t start = data.size();
  // Filled by the read, so not set to zeros first. The size is ours, not
  // the one handed to the callback: g++ 12's library hands the grown
  // capacity there.
  const std::size_t end = start + batch.size;
  data.resize_and_overwrite(end, [&](char* buf, std::size_t) {
    if (!err) err = ReadAllAt(s.file.Raw(), reinterpret_cast<unsigned char*>(buf + start), batch.size,
                              batch.offset + static_cast<off_t>(kNonceSize));
    return end;
  });
  if (!err) err = ReadAllAt(s.file.Raw(), tag.data(), tag.size(), batch.offset + static_cast<off_t>(kNonceSize + batch.size));
  if (err) {
    data.resize(start);
    return base::Fail(s.Failed(what, err));
  }

  const BatchLabel label = LabelOf(index, batch.size, batch.records);
  auto* bytes = reinterpret_cast<unsigned char*>(data.data() + start);
  util::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, s.key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, label.data(), static_cast<int>(label.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes, &len, bytes, static_cast<int>(batch.size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes + len, &len) != 1) {
    // Whatever was decrypted goes: it is not vouched for.
    OPENSSL_cleanse(bytes, batch.size);
    data.resize(start);
    ERR_clear_error();  // the tag says it all
    return base::Fail(s.Failed(what, base::Error::New("the batch does not authenticate: it was changed on disk")));
  }
  return batch.records;
}

}  // namespace krel::sync
