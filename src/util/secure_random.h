#pragma once

#include <functional>
#include <span>

#include "base/error.h"

namespace krel::util {

// Fills the buffer with bytes from a cryptographically secure source.
using RandomSource = std::function<base::Error(std::span<unsigned char>)>;

// OpenSSL's RAND_bytes: the system's secure random source.
RandomSource SecureRandom();

}  // namespace krel::util
