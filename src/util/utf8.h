#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace krel::util {

inline constexpr char32_t kInvalidRune = 0xFFFD;

// Decodes the UTF-8 sequence at the start of `text`. `size` gets the bytes
// used: 1 with kInvalidRune for a byte that starts no valid sequence.
char32_t DecodeRune(std::string_view text, std::size_t& size);

// Decodes the sequence that ends at the end of `text` (the last rune).
char32_t DecodeLastRune(std::string_view text, std::size_t& size);

void AppendRune(std::string& out, char32_t c);

bool IsValidUTF8(std::string_view text);

}  // namespace krel::util
