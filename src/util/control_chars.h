#pragma once

#include <string>
#include <string_view>

namespace krel::util {

// Control characters: C0 (U+0000 to U+001F), DEL (U+007F) and C1 (U+0080 to
// U+009F, in UTF-8 the bytes 0xC2 0x80 to 0xC2 0x9F). A terminal acts on
// them (ESC starts a colour or cursor sequence, C1's CSI does the same in
// one character) instead of showing them, and a line break splits a line.

// True when `text` holds a control character.
bool HasControl(std::string_view text);

// `text` with each control character replaced by one space; the rest, bytes
// that are not valid UTF-8 included, as it is.
std::string ReplaceControls(std::string_view text);
// The same, appended to `out`.
void AppendReplacingControls(std::string& out, std::string_view text);

}  // namespace krel::util
