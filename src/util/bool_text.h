#pragma once

#include <optional>
#include <string_view>

namespace krel::util {

// The boolean words the tool accepts in flags and environment variables:
// "1", "t", "T", "TRUE", "true", "True" and "0", "f", "F", "FALSE", "false",
// "False". Anything else gives no value.
std::optional<bool> ParseBoolText(std::string_view text);

}  // namespace krel::util
