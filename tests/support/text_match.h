#pragma once

#include <string_view>

namespace krel::testing {

// Whether `part` occurs anywhere in `text`: most checks of a command's output
// or log name a line's words, not the whole line.
inline bool Has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace krel::testing
