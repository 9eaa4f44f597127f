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

// Whether a key of `key_size` bytes can be wrapped for `pub_key` at all, so
// that a key every package would fail with is refused where it is read, with
// the error each package would get: too small for OAEP with SHA-512, or one
// whose RSA operation OpenSSL refuses (an oversized modulus or exponent).
// No trial wrap: its padding would seed OpenSSL's random generator, a
// noticeable part of a short command's start, for a value thrown away.
base::Error CheckRSAOAEPFits(EVP_PKEY* pub_key, std::size_t key_size);

}  // namespace krel::util
