#include "util/rsa_public_key.h"

namespace krel::util {

RSAPublicKey::RSAPublicKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}

base::Result<EVP_PKEY*> RSAPublicKey::Decoded() const {
  if (!key_) return base::Fail(base::Error::New("encryptRSA: no public key"));
  return key_.get();
}

}  // namespace krel::util
