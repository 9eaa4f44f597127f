#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <string_view>

#include "base/error.h"

namespace krel::util {

// The AES-256 key that every package wraps for the Krel public key.
inline constexpr std::size_t kWrappedKeySize = 32;

// Wraps `key` for `pub_key` with RSA-OAEP, SHA-512 for the digest and MGF1,
// into `out`, which holds exactly EVP_PKEY_get_size(pub_key) bytes. Errors
// read "encryptRSA: <OpenSSL's reason>".
base::Error SealWithRSAOAEP(EVP_PKEY* pub_key, std::string_view key, unsigned char* out, std::size_t size);

// Whether a key of `key_size` bytes can be wrapped for `pub_key` at all: a
// trial wrap of zero bytes, so that a key too small for OAEP with SHA-512 is
// refused where it is read, with the very error every package would get.
base::Error CheckRSAOAEPFits(EVP_PKEY* pub_key, std::size_t key_size);

}  // namespace krel::util
