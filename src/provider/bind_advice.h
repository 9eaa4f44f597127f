#pragma once

#include <string>
#include <string_view>

namespace krel::provider {

// What an Active Directory administrator can act on, for a bind the server
// refused: the reason behind the result code (and, for invalid credentials,
// behind AD's "data" code in the diagnostic message), put before the
// library's own text. Empty when there is nothing to add.
std::string BindAdvice(int result_code, std::string_view diagnostic, bool encrypted);

}  // namespace krel::provider
