/*
 * Measures text for column alignment by decoding it one character at a time, so "é" counts once
 * despite its two bytes.
 */
#include "packagetool/printable.h"

#include "util/utf8.h"

namespace krel::packagetool {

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
