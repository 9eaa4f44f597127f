#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace krel::cmd {

// The whole life of the process after the program name: splits the words,
// builds the flag store, applies the environment and the configuration's
// logging settings, runs one command and, in dev mode, waits for a stop
// signal. Returns the exit code.
int Run(const std::vector<std::string>& words, std::ostream& out);

}  // namespace krel::cmd
