// krel-package-tool's private key file: PKCS#8 or PKCS#1 PEM, passphrase
// protected keys refused. The tool reads it from a path, so each input is
// written to an in-memory file that the real reading code opens through
// /proc/self/fd. Input: the file's content.
#include <openssl/evp.h>

#include <string>

#include "fuzz_input.h"
#include "memory_file.h"
#include "packagetool/private_key.h"

namespace {

// Errors name the path and what is wrong, never the file's content; a longer
// text than this would have to carry part of it.
constexpr std::size_t kMaxErrorText = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const krel::fuzz::MemoryFile file("krel-fuzz-private-key");
  file.Fill(data, size);
  auto key = krel::packagetool::LoadPrivateKey(file.Path());
  if (!key) {
    krel::fuzz::Check(key.error().Message().size() <= file.Path().size() + kMaxErrorText,
                      "a key error is long enough to quote the file");
    return 0;
  }
  krel::fuzz::Check(*key && EVP_PKEY_get_base_id(key->get()) == EVP_PKEY_RSA, "a key that is not RSA was accepted");
  return 0;
}
