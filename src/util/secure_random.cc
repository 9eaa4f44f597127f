#include "util/secure_random.h"

#include <climits>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "util/openssl_error.h"

namespace krel::util {

RandomSource SecureRandom() {
  return [](std::span<unsigned char> out) -> base::Error {
    if (out.size() > INT_MAX) return base::Error::New("random: request too large");
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return OpenSSLError("random");
    return {};
  };
}

}  // namespace krel::util
