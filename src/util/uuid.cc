/*
 * Fills 16 bytes from the given source, then overwrites the six version and variant bits, which
 * leaves 122 random ones.
 */
#include "util/uuid.h"

namespace krel::util {

base::Result<UUID> RandomUUIDv4(const RandomSource& random) {
  UUID id{};
  if (base::Error err = random(std::span(id.data(), id.size()))) {
    return base::Fail(base::Error::Wrap("generate uuid: " + err.Message(), err));
  }
  // Keeps the low four bits: 0xFF becomes 0x4F.
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string FormatUUID(const UUID& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The index counts bytes, two digits each, so byte 4 follows the 8th digit.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0x0F];
  }
  return out;
}

}  // namespace krel::util
