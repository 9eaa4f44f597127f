#include "packagetool/printable.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace krel::packagetool {

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t size = 0;
    char32_t c = util::DecodeRune(text, size);
    const bool invalid = c == util::kInvalidRune && size == 1;
    const bool control = c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f);
    if (invalid || control) {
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

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  while (!text.empty()) {
    std::size_t size = 0;
    util::DecodeRune(text, size);
    text.remove_prefix(size);
    ++width;
  }
  return width;
}

}  // namespace krel::packagetool
