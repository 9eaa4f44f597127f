// The Krel public key as the configuration gives it inline (krel.public_key):
// a PEM block holding an RSA SubjectPublicKeyInfo. Input: the key text.
#include <openssl/evp.h>

#include <string>

#include "config/general.h"
#include "fuzz_input.h"

namespace {

// Errors name what is wrong with the key and never quote it; a longer text
// than this would have to carry part of the input.
constexpr std::size_t kMaxErrorText = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  krel::config::General cfg;
  cfg.krel.public_key = std::string(krel::fuzz::AsText(data, size));
  auto crypto = cfg.ResolveKrelPubKey();
  if (!crypto) {
    krel::fuzz::Check(crypto.error().Message().size() <= kMaxErrorText, "a key error is long enough to quote the key");
    return 0;
  }
  krel::fuzz::Check(crypto->pub_key && EVP_PKEY_is_a(crypto->pub_key.get(), "RSA") == 1,
                    "a key that is not RSA was accepted");
  return 0;
}
