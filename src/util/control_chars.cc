#include "util/control_chars.h"

namespace krel::util {
namespace {

// The length of the control character at `text[i]`: 1 for C0 and DEL, 2 for
// C1, 0 when there is none.
std::size_t ControlAt(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return 1;
  if (c == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

bool HasControl(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ControlAt(text, i) != 0) return true;
  }
  return false;
}

std::string ReplaceControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendReplacingControls(out, text);
  return out;
}

void AppendReplacingControls(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = ControlAt(text, i);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    out += ' ';
    i += n;
  }
}

}  // namespace krel::util
