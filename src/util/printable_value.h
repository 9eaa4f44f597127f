#pragma once

#include <string>
#include <string_view>

namespace krel::util {

// A directory value as a person may read it in a log line or on a terminal:
// objectGUID and objectSid in their text forms, any other value that is not
// UTF-8 as "base64:" and its base64, never as raw bytes.
std::string PrintableValue(std::string_view attribute_name, std::string_view value);

}  // namespace krel::util
