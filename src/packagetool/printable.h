#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/terminal_text.h"

namespace krel::packagetool {

// `text` safe for a terminal (util::TerminalText).
inline std::string Printable(std::string_view text) { return util::TerminalText(text); }

// The number of characters (code points) of valid UTF-8 `text`: the columns
// it takes on a terminal for the scripts the table is meant for.
std::size_t DisplayWidth(std::string_view text);

}  // namespace krel::packagetool
