#pragma once

#include <ostream>

namespace krel::cmd {

// Writes the (Russian) help text and a line feed.
void WriteHelp(std::ostream& out);

}  // namespace krel::cmd
