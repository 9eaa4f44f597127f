#pragma once

#include <string>
#include <string_view>

namespace krel::util {

// The Unicode simple lower-case mapping of one code point: one code point in,
// one out, so "ПРИМЕР" and "Ä" lower the way an operator expects while the
// text keeps its length in characters. Characters without a lower-case form
// come back unchanged.
char32_t SimpleToLower(char32_t c);

// `text` (UTF-8) with SimpleToLower applied to every character. Bytes that
// are not valid UTF-8 are copied unchanged rather than replaced, so lowering
// never loses data.
std::string ToLower(std::string_view text);
// The same appended to `out`: a string kept for the purpose takes it
// without an allocation once it has the room.
void AppendLower(std::string& out, std::string_view text);

}  // namespace krel::util
