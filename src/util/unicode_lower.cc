#include "util/unicode_lower.h"

#include <algorithm>
#include <cstdint>

#include "util/utf8.h"

namespace krel::util {
namespace {

struct LowerRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint32_t stride;
};

// A compiled table keeps the mapping independent of the locales installed on
// the host: a service started without LANG lowers the same as a shell.
constexpr LowerRun kLowerRuns[] = {
#include "util/unicode_lower_table.inc"
};

}  // namespace

char32_t SimpleToLower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  const LowerRun* run = std::lower_bound(std::begin(kLowerRuns), std::end(kLowerRuns), c,
                                         [](const LowerRun& r, char32_t v) { return r.last < v; });
  if (run == std::end(kLowerRuns) || c < run->first) return c;
  if ((c - run->first) % run->stride != 0) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + run->delta);
}

void AppendLower(std::string& out, std::string_view text) {
  // Attribute names, and most values, are ASCII: lowered in one pass over a
  // copy, which a read does for every attribute of every entry.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    const std::size_t from = out.size();
    out.append(text);
    for (std::size_t i = from; i < out.size(); ++i) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + ('a' - 'A'));
    }
    return;
  }
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) {
      out += static_cast<char>((b0 >= 'A' && b0 <= 'Z') ? b0 + ('a' - 'A') : b0);
      text.remove_prefix(1);
      continue;
    }
    std::size_t n;
    char32_t c = DecodeRune(text, n);
    if (c == kInvalidRune && n == 1) {
      out += text[0];
    } else {
      AppendRune(out, SimpleToLower(c));
    }
    text.remove_prefix(n);
  }
}

std::string ToLower(std::string_view text) {
  std::string out;
  AppendLower(out, text);
  return out;
}

}  // namespace krel::util
