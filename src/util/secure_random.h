#pragma once

#include <functional>
#include <span>

#include "base/error.h"

namespace krel::util {

// Fills the buffer with bytes from a cryptographically secure source.
using RandomSource = std::function<base::Error(std::span<unsigned char>)>;

// OpenSSL's RAND_bytes: the source of keys and nonces, under whatever
// OpenSSL's configuration asks of it (a FIPS generator, say).
RandomSource SecureRandom();

// The kernel's source (getrandom(2)), for values that must be unpredictable
// but key nothing: identifiers. It needs no setting up, where OpenSSL's
// generator is seeded at its first use, a noticeable part of a short command
// that makes no key.
RandomSource SystemRandom();

}  // namespace krel::util
