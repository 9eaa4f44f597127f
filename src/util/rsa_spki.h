#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace krel::util {

// What the plain encoding of an RSA SubjectPublicKeyInfo tells about its key.
struct PlainRSAPublicKey {
  std::size_t modulus_bits = 0;
  std::size_t exponent_bits = 0;
  bool modulus_odd = false;
  bool exponent_odd = false;
};

// Reads `der` when it is exactly one SubjectPublicKeyInfo of the algorithm
// rsaEncryption with NULL parameters, in the one form every key writer
// produces: DER with definite, shortest lengths, positive integers without
// redundant leading zeros, no unused bits and nothing after the structure.
// Anything else gives nothing, including forms OpenSSL would still take:
// the caller leaves those to OpenSSL, whose answer and error texts stay the
// ones the tool has always given. This reader never needs OpenSSL, whose
// start costs a short command milliseconds.
std::optional<PlainRSAPublicKey> ReadPlainRSAPublicKey(std::string_view der);

}  // namespace krel::util
