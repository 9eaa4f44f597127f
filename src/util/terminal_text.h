#pragma once

#include <string>
#include <string_view>

namespace krel::util {

// `text` safe for a terminal: control characters (C0, DEL, C1) and bytes
// that are not valid UTF-8 become "\xNN", a backslash becomes "\\". Values
// from a directory or a package come from outside, and an escape sequence in
// them must not reach the operator's terminal as one.
std::string TerminalText(std::string_view text);

}  // namespace krel::util
