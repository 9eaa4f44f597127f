#pragma once

#include <string_view>

namespace krel::util {

// True for the characters of Unicode's White_Space property.
bool IsUnicodeSpace(char32_t c);

// `text` (UTF-8) without leading and trailing Unicode white space. Bytes that
// are not valid UTF-8 are never trimmed.
std::string_view TrimSpace(std::string_view text);

}  // namespace krel::util
