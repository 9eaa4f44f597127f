#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krel::entity {

// The words of a package's header line, in column order.
inline const std::vector<std::string> UserCommonFields = {"id", "email", "name", "position", "status"};

// The texts joined by ";" and ended with a line feed.
std::string HeaderLine(const std::vector<std::string>& fields);

}  // namespace krel::entity
