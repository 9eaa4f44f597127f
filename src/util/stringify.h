#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace krel::util {

// Compact JSON text of `value` in the form the platform's tools write it:
// "<", ">", "&", U+2028 and U+2029 inside strings come out as \u003c,
// \u003e, \u0026, \u2028 and \u2029, so the text is safe to embed in HTML;
// bytes that are not UTF-8 become U+FFFD.
std::string Stringify(const nlohmann::ordered_json& value);

}  // namespace krel::util
