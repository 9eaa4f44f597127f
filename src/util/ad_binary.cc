#include "util/ad_binary.h"

#include <cstdint>

#include <fmt/format.h>

#include "util/uuid.h"

namespace krel::util {
namespace {

constexpr std::size_t kGUIDBytes = 16;
// The header of a SID: revision, sub-authority count, identifier authority.
constexpr std::size_t kSIDHeaderBytes = 8;
constexpr std::uint8_t kSIDRevision = 1;
// Windows refuses a SID with more sub-authorities than this.
constexpr std::size_t kSIDMaxSubAuthorities = 15;
// Authorities from here on are written in hex.
constexpr std::uint64_t kSIDDecimalAuthorityLimit = std::uint64_t{1} << 32;

std::uint8_t Byte(std::string_view bytes, std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); }

}  // namespace

std::optional<std::string> FormatObjectGUID(std::string_view bytes) {
  if (bytes.size() != kGUIDBytes) return std::nullopt;
  // The first three groups are a 32-bit and two 16-bit little-endian numbers,
  // the last two groups are bytes in order.
  static constexpr std::size_t kTextOrder[kGUIDBytes] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  UUID id{};
  for (std::size_t i = 0; i < kGUIDBytes; ++i) id[i] = Byte(bytes, kTextOrder[i]);
  return FormatUUID(id);
}

std::optional<std::string> FormatObjectSID(std::string_view bytes) {
  if (bytes.size() < kSIDHeaderBytes || Byte(bytes, 0) != kSIDRevision) return std::nullopt;
  const std::size_t count = Byte(bytes, 1);
  if (count > kSIDMaxSubAuthorities || bytes.size() != kSIDHeaderBytes + 4 * count) return std::nullopt;

  std::uint64_t authority = 0;
  for (std::size_t i = 2; i < kSIDHeaderBytes; ++i) authority = (authority << 8) | Byte(bytes, i);
  std::string out = authority < kSIDDecimalAuthorityLimit ? fmt::format("S-1-{}", authority)
                                                          : fmt::format("S-1-0x{:012X}", authority);
  for (std::size_t n = 0; n < count; ++n) {
    const std::size_t at = kSIDHeaderBytes + 4 * n;
    const std::uint32_t sub = std::uint32_t{Byte(bytes, at)} | std::uint32_t{Byte(bytes, at + 1)} << 8 |
                              std::uint32_t{Byte(bytes, at + 2)} << 16 | std::uint32_t{Byte(bytes, at + 3)} << 24;
    fmt::format_to(std::back_inserter(out), "-{}", sub);
  }
  return out;
}

const ADBinaryFormat* ADBinaryFormatOf(std::string_view normalised_name) {
  static constexpr ADBinaryFormat kGUID{"a 16-byte GUID", FormatObjectGUID};
  static constexpr ADBinaryFormat kSID{"a well-formed SID", FormatObjectSID};
  if (normalised_name == "objectguid") return &kGUID;
  if (normalised_name == "objectsid") return &kSID;
  return nullptr;
}

}  // namespace krel::util
