#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace krel::util {

// The bits of a flags attribute written as a decimal integer. Active
// Directory writes userAccountControl and its kin as signed 32-bit numbers,
// so a flag in bit 31 arrives as a negative value: a negative number is read
// in two's complement, a positive one up to 2^64-1. None for anything else.
std::optional<std::uint64_t> ParseFlagBits(std::string_view text);

// A bit mask as a configuration writes it: a positive decimal integer.
std::optional<std::uint64_t> ParseBitMask(std::string_view text);

}  // namespace krel::util
