/*
 * Each factory returns a callable without state of its own that fills the whole span or returns an
 * error.
 */
#include "util/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "util/openssl_error.h"

namespace krel::util {

RandomSource SecureRandom() {
  return [](std::span<unsigned char> out) -> base::Error {
    // RAND_bytes takes its count as an int, so a larger size would not survive the cast below.
    if (out.size() > INT_MAX) return base::Error::New("random: request too large");
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return OpenSSLError("random");
    return {};
  };
}

RandomSource SystemRandom() {
  return [](std::span<unsigned char> out) -> base::Error {
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked, so each pass requests just the remainder.
    while (filled < out.size()) {
      const ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Errorf("random: {}", std::strerror(errno));
      filled += static_cast<std::size_t>(n);
    }
    return {};
  };
}

}  // namespace krel::util
