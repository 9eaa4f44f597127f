#pragma once

#include <openssl/evp.h>

#include <memory>

#include "base/error.h"

namespace krel::util {

// An RSA public key as OpenSSL decoded it. Copies share the one key; any
// thread may call Decoded.
class RSAPublicKey {
 public:
  // No key: Decoded fails.
  RSAPublicKey() = default;
  explicit RSAPublicKey(std::shared_ptr<EVP_PKEY> key);

  // OpenSSL's form of the key; it lives as long as any copy of this value.
  // Without a key the error reads "encryptRSA: no public key".
  base::Result<EVP_PKEY*> Decoded() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace krel::util
