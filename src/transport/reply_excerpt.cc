#include "transport/reply_excerpt.h"

#include <fmt/format.h>

namespace krel::transport {
namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at the start of `s`, or 0
// when its first byte does not start one (overlong forms, surrogates and
// values past U+10FFFF included).
std::size_t CharLength(std::string_view s) {
  const auto b = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range allowed for the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < len || b(1) < lo || b(1) > hi) return 0;
  for (std::size_t i = 2; i < len; ++i) {
    if (!IsContinuation(b(i))) return 0;
  }
  return len;
}

}  // namespace

std::string ReplyExcerpt(std::string_view text) {
  std::size_t cut = text.size();
  if (cut > kReplyExcerptBytes) {
    cut = kReplyExcerptBytes;
    // Back to the start of the character the limit falls in; a character is
    // at most four bytes, so a longer run is not one and is cut anywhere.
    for (int i = 0; i < 3 && cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut])); ++i) --cut;
  }
  std::string out;
  out.reserve(cut + 32);
  for (std::size_t i = 0; i < cut;) {
    std::size_t len = CharLength(text.substr(i, cut - i));
    if (len == 0) {
      out += '?';
      ++i;
    } else {
      out.append(text, i, len);
      i += len;
    }
  }
  if (cut < text.size()) out += fmt::format("... ({} bytes in all)", text.size());
  return out;
}

}  // namespace krel::transport
