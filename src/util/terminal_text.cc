/*
 * Walks the text rune by rune and copies, doubles or hex-escapes each one.
 */
#include "util/terminal_text.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace krel::util {

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t size = 0;
    char32_t c = DecodeRune(text, size);
    // A real U+FFFD in the text decodes with size 3 and is copied.
    const bool invalid = c == kInvalidRune && size == 1;
    const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
    if (invalid || control) {
      // A C1 control takes two bytes, so U+009B comes out as \xc2\x9b.
      for (std::size_t i = 0; i < size; ++i)
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(0, size));
    }
    text.remove_prefix(size);
  }
  return out;
}

}  // namespace krel::util
