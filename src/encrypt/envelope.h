#pragma once

#include <cstddef>

namespace krel::encrypt {

// Byte layout of an envelope: RSA-OAEP(key) | nonce | AES-256-GCM ciphertext | tag.
inline constexpr std::size_t kSymmetricKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

}  // namespace krel::encrypt
