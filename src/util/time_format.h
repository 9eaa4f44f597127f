#pragma once

#include <chrono>
#include <string>

namespace krel::util {

// RFC 3339 text of `t` in the host's local zone: whole seconds and a numeric
// offset, "Z" when the offset is zero (2026-03-05T14:07:09+03:00).
std::string FormatRFC3339(std::chrono::system_clock::time_point t);

// As FormatRFC3339 with the fraction of the second, trailing zeros dropped
// (2026-03-05T14:07:09.25+03:00); no fraction at all on a whole second.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

}  // namespace krel::util
