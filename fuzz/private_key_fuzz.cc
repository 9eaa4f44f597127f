// krel-package-tool's private key file: PKCS#8 or PKCS#1 PEM, passphrase
// protected keys refused. The tool reads it from a path, so each input is
// written to an in-memory file that the real reading code opens through
// /proc/self/fd. Input: the file's content.
#include <sys/mman.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <string>

#include "fuzz_input.h"
#include "packagetool/private_key.h"

namespace {

// Errors name the path and what is wrong, never the file's content; a longer
// text than this would have to carry part of it.
constexpr std::size_t kMaxErrorText = 512;

struct KeyFile {
  int fd = -1;
  std::string path;
};

const KeyFile& TheKeyFile() {
  static const KeyFile file = [] {
    KeyFile f;
    f.fd = memfd_create("krel-fuzz-private-key", MFD_CLOEXEC);
    if (f.fd < 0) krel::fuzz::Broken("memfd_create failed");
    f.path = "/proc/self/fd/" + std::to_string(f.fd);
    return f;
  }();
  return file;
}

void Fill(const KeyFile& file, const std::uint8_t* data, std::size_t size) {
  if (ftruncate(file.fd, 0) != 0) krel::fuzz::Broken("ftruncate of the key file failed");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) krel::fuzz::Broken("writing the key file failed");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const KeyFile& file = TheKeyFile();
  Fill(file, data, size);
  auto key = krel::packagetool::LoadPrivateKey(file.path);
  if (!key) {
    krel::fuzz::Check(key.error().Message().size() <= file.path.size() + kMaxErrorText,
                      "a key error is long enough to quote the file");
    return 0;
  }
  krel::fuzz::Check(*key && EVP_PKEY_get_base_id(key->get()) == EVP_PKEY_RSA, "a key that is not RSA was accepted");
  return 0;
}
