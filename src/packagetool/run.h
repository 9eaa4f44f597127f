#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace krel::packagetool {

// The whole tool after the program name: picks the subcommand by the first
// word and runs it. Results go to `out`, the one error line to `err`.
// Returns the exit status: 0 on success, 1 on failure.
int Run(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

}  // namespace krel::packagetool
