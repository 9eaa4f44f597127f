// The Krel public key as the configuration gives it inline (krel.public_key):
// a PEM block holding an RSA SubjectPublicKeyInfo. Input: the key text.
//
// The reader takes the first PEM block whatever its label, decodes it with
// OpenSSL and then checks the key: a SubjectPublicKeyInfo with nothing after
// it, RSA, large enough for the OAEP-SHA512 wrap. Both ways round: a key it
// accepts passes those checks as the key OpenSSL reads from the same text,
// and a key OpenSSL reads that passes them is never refused. Neither way
// leaves an OpenSSL error behind for unrelated code to report.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "config/general.h"
#include "fuzz_input.h"
#include "sync/platform_key.h"
#include "util/rsa_oaep.h"
#include "util/text_trim.h"

namespace {

// Errors name what is wrong with the key and never quote it; a longer text
// than this would have to carry part of the input.
constexpr std::size_t kMaxErrorText = 512;

// The key OpenSSL reads from the first PEM block of `text`, none when it
// reads none or the block holds more than the key.
std::shared_ptr<EVP_PKEY> OpenSSLReading(std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())),
                                                &BIO_free);
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  std::shared_ptr<EVP_PKEY> key;
  if (bio && PEM_read_bio(bio.get(), &name, &header, &data, &len) == 1) {
    const unsigned char* cursor = data;
    key.reset(d2i_PUBKEY(nullptr, &cursor, len), &EVP_PKEY_free);
    if (cursor != data + len) key.reset();
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  ERR_clear_error();
  return key;
}

// What the tool asks of a key beyond its decoding.
bool WrapsAPackageKey(EVP_PKEY* key) {
  return EVP_PKEY_is_a(key, "RSA") == 1 && !krel::util::CheckRSAOAEPFits(key, krel::util::kWrappedKeySize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  krel::config::General cfg;
  cfg.krel.public_key = std::string(krel::fuzz::AsText(data, size));
  auto crypto = krel::sync::ResolveKrelPubKey(cfg.krel);
  krel::fuzz::Check(ERR_peek_error() == 0, "reading the key left an OpenSSL error behind");
  const std::shared_ptr<EVP_PKEY> openssl_key = OpenSSLReading(krel::util::TrimSpace(cfg.krel.public_key));
  if (!crypto) {
    krel::fuzz::Check(crypto.error().Message().size() <= kMaxErrorText, "a key error is long enough to quote the key");
    krel::fuzz::Check(!openssl_key || !WrapsAPackageKey(openssl_key.get()),
                      "a key OpenSSL reads and that can wrap a package key was refused");
    return 0;
  }
  auto decoded = crypto->pub_key.Decoded();
  krel::fuzz::Check(decoded.has_value(), "an accepted key has no OpenSSL form");
  krel::fuzz::Check(EVP_PKEY_is_a(*decoded, "RSA") == 1, "a key that is not RSA was accepted");
  krel::fuzz::Check(!krel::util::CheckRSAOAEPFits(*decoded, krel::util::kWrappedKeySize),
                    "an accepted key cannot wrap a package key");
  krel::fuzz::Check(openssl_key && EVP_PKEY_eq(openssl_key.get(), *decoded) == 1,
                    "an accepted key is not the key OpenSSL reads from the same text");
  return 0;
}
