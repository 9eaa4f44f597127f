#pragma once

#include <string_view>

namespace krel::util {

// True for a syntactically valid, all-ASCII e-mail address: a dot-atom or a
// quoted local part, one "@", and a dotted host name or an address literal
// ("[192.0.2.1]", "[IPv6:2001:db8::1]"), within the usual length limits.
bool IsValidEmail(std::string_view address);

}  // namespace krel::util
