#pragma once

#include <string_view>
#include <vector>

namespace krel::util {

// Splits `text` (UTF-8) at runs of Unicode white space; no empty fields.
// Bytes that are not valid UTF-8 never count as white space.
std::vector<std::string_view> Fields(std::string_view text);

}  // namespace krel::util
