#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace krel::util {

// An RSA public key whose OpenSSL form is made at its first use. Starting
// OpenSSL's decoders costs a process milliseconds, as much as reading a
// small directory, and a read that encrypts nothing never needs them.
// Copies share the one decoded key; any thread may call Decoded.
class RSAPublicKey {
 public:
  // No key: Decoded fails.
  RSAPublicKey() = default;
  // A key OpenSSL has decoded already.
  explicit RSAPublicKey(std::shared_ptr<EVP_PKEY> key);
  // The DER SubjectPublicKeyInfo of a key that its reader has checked; it
  // is decoded at the first Decoded.
  explicit RSAPublicKey(std::string spki_der);

  // OpenSSL's form of the key, decoded now if it was not yet. It lives as
  // long as any copy of this value. Errors read "encryptRSA: ...".
  base::Result<EVP_PKEY*> Decoded() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace krel::util
