#include "util/plain_pem.h"

#include <array>
#include <cstdint>

namespace krel::util {
namespace {

constexpr std::string_view kDashes = "-----";
constexpr std::size_t kFullLine = 64;
constexpr std::uint8_t kNotBase64 = 0xff;

constexpr std::array<std::uint8_t, 256> kBase64Values = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotBase64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = i;
  return values;
}();

// Upper-case letters, digits and single spaces inside, as in "PUBLIC KEY".
bool IsPlainLabel(std::string_view label) {
  if (label.empty() || label.front() == ' ' || label.back() == ' ') return false;
  char previous = '\0';
  for (char c : label) {
    const bool letter_or_digit = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && !(c == ' ' && previous != ' ')) return false;
    previous = c;
  }
  return true;
}

// The next line of `rest` without its "\n", taken off `rest`; the last line
// may end the text without one.
std::string_view TakeLine(std::string_view& rest) {
  const std::size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return line;
}

// Appends the bytes of one group of four base64 characters, of which the
// last one or two may be "=" when `last_group` is set. False when the group
// is not base64.
bool DecodeGroup(std::string_view group, bool last_group, std::string& out) {
  std::size_t padding = 0;
  if (last_group) {
    if (group[3] == '=') ++padding;
    if (padding == 1 && group[2] == '=') ++padding;
  }
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    std::uint8_t value = 0;
    if (i < 4 - padding) {
      value = kBase64Values[static_cast<unsigned char>(group[i])];
      if (value == kNotBase64) return false;
    }
    bits = (bits << 6) | value;
  }
  // Padding stands for zero bits: anything else would be a second encoding
  // of the same bytes.
  if ((padding == 1 && (bits & 0xffU) != 0) || (padding == 2 && (bits & 0xffffU) != 0)) return false;
  out.push_back(static_cast<char>(bits >> 16));
  if (padding < 2) out.push_back(static_cast<char>((bits >> 8) & 0xffU));
  if (padding < 1) out.push_back(static_cast<char>(bits & 0xffU));
  return true;
}

}  // namespace

std::optional<std::string> ReadPlainPemBlock(std::string_view text) {
  const std::string_view begin_prefix = "-----BEGIN ";
  const std::size_t first_dashes = text.find(kDashes);
  if (first_dashes == std::string_view::npos || text.substr(first_dashes).rfind(begin_prefix, 0) != 0) {
    return std::nullopt;
  }
  if (first_dashes != 0 && text[first_dashes - 1] != '\n') return std::nullopt;
  std::string_view rest = text.substr(first_dashes);
  const std::string_view begin_line = TakeLine(rest);
  if (!begin_line.ends_with(kDashes) || begin_line.size() < begin_prefix.size() + kDashes.size()) {
    return std::nullopt;
  }
  const std::string_view label =
      begin_line.substr(begin_prefix.size(), begin_line.size() - begin_prefix.size() - kDashes.size());
  if (!IsPlainLabel(label)) return std::nullopt;

  std::string bytes;
  bool ended = false;
  while (!rest.empty() && !rest.starts_with(kDashes)) {
    const std::string_view line = TakeLine(rest);
    if (ended || line.empty() || line.size() > kFullLine || line.size() % 4 != 0) return std::nullopt;
    // Only the last line may be short, and only it may hold padding.
    ended = line.size() < kFullLine || line.back() == '=';
    for (std::size_t at = 0; at < line.size(); at += 4) {
      const bool last_group = at + 4 == line.size() && ended;
      if (!DecodeGroup(line.substr(at, 4), last_group, bytes)) return std::nullopt;
    }
  }
  if (bytes.empty()) return std::nullopt;
  const std::string_view end_line = TakeLine(rest);
  if (end_line.size() != 9 + label.size() + kDashes.size() || !end_line.starts_with("-----END ") ||
      end_line.substr(9, label.size()) != label || !end_line.ends_with(kDashes)) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace krel::util
