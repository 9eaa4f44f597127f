/*
 * Decodes runes inward from each end until one is not white space. The result is a view into the
 * caller's buffer, not a copy.
 */
#include "util/text_trim.h"

#include "util/utf8.h"

namespace krel::util {

bool IsUnicodeSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty()) {
    std::size_t n;
    char32_t c = DecodeRune(text, n);
    if (c == kInvalidRune || !IsUnicodeSpace(c)) break;
    text.remove_prefix(n);
  }
  // Text that is all white space is already empty here, so this loop does not run.
  while (!text.empty()) {
    std::size_t n;
    char32_t c = DecodeLastRune(text, n);
    if (c == kInvalidRune || !IsUnicodeSpace(c)) break;
    text.remove_suffix(n);
  }
  return text;
}

}  // namespace krel::util
