/*
 * Builds RSA public keys of chosen sizes byte by byte in DER. Elements are nested from the inside
 * out, since an outer length is known only once its content is complete.
 */
#include "support/der.h"

namespace krel::testing {
namespace {

constexpr unsigned char kTagSequence = 0x30;
constexpr unsigned char kTagInteger = 0x02;
constexpr unsigned char kTagBitString = 0x03;
// AlgorithmIdentifier { rsaEncryption, NULL }
constexpr std::string_view kRSAEncryptionAlgorithm(
    "\x30\x0d\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00", 15);

}  // namespace

std::string DerElement(unsigned char tag, std::string_view content) {
  std::string out(1, static_cast<char>(tag));
  // Lengths below 128 take one byte. Longer ones take a count byte with the top bit set, then the
  // length in big-endian order: 300 gives 82 01 2c.
  if (content.size() < 0x80) {
    out += static_cast<char>(content.size());
  } else {
    std::string length;
    for (std::size_t n = content.size(); n > 0; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xff));
    out += static_cast<char>(0x80 | length.size());
    out += length;
  }
  out += content;
  return out;
}

std::string PositiveInteger(std::size_t bits, unsigned char last) {
  const std::size_t top_bit = (bits - 1) % 8;
  std::string bytes((bits + 7) / 8, '\x5a');
  // Sets the highest wanted bit and clears those above it, so the size is exact: 2047 bits start
  // with 0x5a in 256 bytes, 2048 bits with 0xda, before which a zero byte is then put.
  bytes.front() = static_cast<char>((1U << top_bit) | (0x5aU & ((1U << top_bit) - 1)));
  bytes.back() = static_cast<char>(last);
  // A set top bit would make the number negative.
  if (top_bit == 7) bytes.insert(bytes.begin(), '\0');
  return bytes;
}

std::string RSASubjectPublicKeyInfo(std::string_view modulus, std::string_view exponent) {
  const std::string rsa_key =
      DerElement(kTagSequence, DerElement(kTagInteger, modulus) + DerElement(kTagInteger, exponent));
  const std::string bits = DerElement(kTagBitString, '\0' + rsa_key);  // no unused bits
  return DerElement(kTagSequence, std::string(kRSAEncryptionAlgorithm) + bits);
}

}  // namespace krel::testing
