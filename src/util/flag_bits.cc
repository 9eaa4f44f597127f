/*
 * Turns decimal text into 64-bit flags and masks; both parsers go through parseWhole, which
 * insists that the entire text is one in-range number.
 */
#include "util/flag_bits.h"

#include <charconv>

namespace krel::util {
namespace {

template <typename T>
std::optional<T> parseWhole(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::uint64_t> ParseFlagBits(std::string_view text) {
  if (text.starts_with('-')) {
    std::optional<std::int64_t> value = parseWhole<std::int64_t>(text);
    if (!value) return std::nullopt;
    // Sign extension sets the upper bits too: "-2147483648" becomes 0xFFFFFFFF80000000, in which
    // bit 31 is set.
    return static_cast<std::uint64_t>(*value);
  }
  return parseWhole<std::uint64_t>(text);
}

std::optional<std::uint64_t> ParseBitMask(std::string_view text) {
  std::optional<std::uint64_t> mask = parseWhole<std::uint64_t>(text);
  if (!mask || *mask == 0) return std::nullopt;
  return mask;
}

}  // namespace krel::util
