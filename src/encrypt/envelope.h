#pragma once

#include <cstddef>

#include "util/rsa_oaep.h"

namespace krel::encrypt {

// Byte layout of an envelope: RSA-OAEP(key) | nonce | AES-256-GCM ciphertext | tag.
inline constexpr std::size_t kSymmetricKeySize = util::kWrappedKeySize;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

}  // namespace krel::encrypt
