#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace krel::cmd {

// The whole life of the process after the program name: splits the words,
// builds the flag store, applies the environment and the configuration's
// logging settings, runs one command and, in dev mode, waits for a stop
// signal. Returns the exit code: 0, 1 on failure, 2 for a preview whose
// snapshot the safeguard would refuse.
int Run(const std::vector<std::string>& words, std::ostream& out);

}  // namespace krel::cmd
