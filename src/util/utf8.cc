/*
 * Strict UTF-8 decoding from either end of a text, with encoding and validation beside it.
 * DecodeLastRune and IsValidUTF8 both rest on DecodeRune, so one set of rules decides what is
 * valid.
 */
#include "util/utf8.h"

namespace krel::util {

char32_t DecodeRune(std::string_view text, std::size_t& size) {
  // Set before any failure return, so a loop over non-empty text steps past a bad byte and always
  // advances.
  size = 1;
  if (text.empty()) return kInvalidRune;
  auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return b0;

  std::size_t need;
  char32_t c;
  // The smallest value that needs this length: C0 80 decodes to 0, below 0x80, and is refused.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    need = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    need = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    need = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return kInvalidRune;
  }
  if (text.size() < need) return kInvalidRune;
  for (std::size_t i = 1; i < need; ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return kInvalidRune;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kInvalidRune;
  size = need;
  return c;
}

char32_t DecodeLastRune(std::string_view text, std::size_t& size) {
  size = 1;
  if (text.empty()) return kInvalidRune;
  std::size_t start = text.size() - 1;
  // Steps back over at most three continuation bytes, as a sequence has no more than four bytes.
  std::size_t lim = text.size() >= 4 ? text.size() - 4 : 0;
  while (start > lim && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t n;
  char32_t c = DecodeRune(text.substr(start), n);
  // The sequence must reach the end. For "a" and a stray 0x80, decoding starts at "a" and stops
  // one byte short, so the last byte is reported as invalid.
  if (start + n != text.size()) return kInvalidRune;
  size = n;
  return c;
}

void AppendRune(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool IsValidUTF8(std::string_view text) {
  while (!text.empty()) {
    std::size_t n;
    char32_t c = DecodeRune(text, n);
    // The size tells a bad byte from an encoded U+FFFD, which takes three bytes and is valid.
    if (c == kInvalidRune && n == 1) return false;
    text.remove_prefix(n);
  }
  return true;
}

}  // namespace krel::util
