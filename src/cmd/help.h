#pragma once

#include <ostream>

namespace krel::cmd {

// Writes the (Russian) help text and a line feed.
void help(std::ostream& out);

}  // namespace krel::cmd
