#pragma once

#include <string>
#include <vector>

#include "config/flag_store.h"

namespace krel::cmd {

struct ParsedArgs {
  std::string command;
  config::Flags flags;
};

// Splits the words after the program name into the command word and the
// flags: "-name" (any number of dashes) starts a flag, the words after it are
// its values. After "-log-level" every word is a value of it, so that "-1"
// gets through. Without -config the default path is set.
ParsedArgs parseArgs(const std::vector<std::string>& words);

}  // namespace krel::cmd
