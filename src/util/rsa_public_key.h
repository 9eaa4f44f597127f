#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace krel::util {

// An RSA public key as OpenSSL decodes it. Copies share the one key; any
// thread may call Decoded.
//
// Decoding starts OpenSSL's decoders, which costs a process about 1 ms, so
// a key can be kept undecoded (its SubjectPublicKeyInfo bytes) until the
// first Decoded: a command that never seals anything never pays for it.
class RSAPublicKey {
 public:
  // No key: Decoded fails.
  RSAPublicKey() = default;
  explicit RSAPublicKey(std::shared_ptr<EVP_PKEY> key);
  // The DER of a SubjectPublicKeyInfo, decoded by the first Decoded (with
  // DecodeRSAPublicKey). Its error is wrapped with `error_prefix` before it.
  static RSAPublicKey OnFirstUse(std::string der, std::string error_prefix);

  // OpenSSL's form of the key; it lives as long as any copy of this value.
  // Without a key the error reads "encryptRSA: no public key". A key kept
  // undecoded is decoded once; every call gives that one result.
  base::Result<EVP_PKEY*> Decoded() const;

 private:
  struct Pending;
  std::shared_ptr<EVP_PKEY> key_;
  std::shared_ptr<Pending> pending_;
};

// `der` as exactly one X.509 SubjectPublicKeyInfo (d2i_PUBKEY: a bare PKCS#1
// RSAPublicKey fails, as does anything after the structure) of an RSA key
// that can wrap a package key (RSA-OAEP, util::kWrappedKeySize bytes).
// Errors name what is wrong, never the key.
base::Result<std::shared_ptr<EVP_PKEY>> DecodeRSAPublicKey(std::string_view der);

}  // namespace krel::util
