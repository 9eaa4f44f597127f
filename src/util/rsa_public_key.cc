/*
 * Copies of a key point to one Shared block. The first Decoded call parses the DER there under a
 * once_flag; concurrent callers wait for it, and later ones get the stored pointer or the stored
 * error.
 */
#include "util/rsa_public_key.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <mutex>

#include "util/openssl_error.h"

namespace krel::util {

struct RSAPublicKey::Shared {
  std::once_flag decode_once;
  std::string spki_der;
  std::shared_ptr<EVP_PKEY> key;
  base::Error decode_error;
};

RSAPublicKey::RSAPublicKey(std::shared_ptr<EVP_PKEY> key) : shared_(std::make_shared<Shared>()) {
  shared_->key = std::move(key);
  // Nothing left to decode.
  std::call_once(shared_->decode_once, [] {});
}

RSAPublicKey::RSAPublicKey(std::string spki_der) : shared_(std::make_shared<Shared>()) {
  shared_->spki_der = std::move(spki_der);
}

base::Result<EVP_PKEY*> RSAPublicKey::Decoded() const {
  if (!shared_) return base::Fail(base::Error::New("encryptRSA: no public key"));
  Shared& s = *shared_;
  std::call_once(s.decode_once, [&s] {
    const auto* cursor = reinterpret_cast<const unsigned char*>(s.spki_der.data());
    s.key.reset(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(s.spki_der.size())), &EVP_PKEY_free);
    // Kept for later calls: once this lambda has returned, call_once does not run it again.
    if (!s.key) s.decode_error = OpenSSLError("encryptRSA");
    // Leaves no entries in this thread's OpenSSL error queue for a later, unrelated failure to
    // pick up.
    ERR_clear_error();
  });
  if (s.decode_error) return base::Fail(s.decode_error);
  if (!s.key) return base::Fail(base::Error::New("encryptRSA: no public key"));
  return s.key.get();
}

}  // namespace krel::util
