#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace krel::packagetool {

// `text` safe for a terminal: control characters (C0, DEL, C1) and bytes
// that are not valid UTF-8 become "\xNN", a backslash becomes "\\". Package
// fields and metadata come from outside, and an escape sequence in them must
// not reach the operator's terminal as one.
std::string Printable(std::string_view text);

// The number of characters (code points) of valid UTF-8 `text`: the columns
// it takes on a terminal for the scripts the table is meant for.
std::size_t DisplayWidth(std::string_view text);

}  // namespace krel::packagetool
