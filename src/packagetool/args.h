#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"

namespace krel::packagetool {

// What one subcommand accepts: flags that take exactly one value, flags that
// stand alone, and whether one positional word (a file) is allowed.
struct FlagSpec {
  std::set<std::string> with_value;
  std::set<std::string> switches;
  bool positional = false;
};

// The words after the program name, split in the connector's style: the
// command word first, then "-name value" pairs. A lone "-" is a value (standard
// input or output), never a flag.
struct ToolArgs {
  std::string command;
  std::map<std::string, std::string> values;
  std::set<std::string> switches;
  std::optional<std::string> positional;

  std::optional<std::string> Value(const std::string& name) const;
  bool Has(const std::string& switch_name) const { return switches.contains(switch_name); }
};

// The command word alone; empty when there is none.
std::string CommandWord(const std::vector<std::string>& words);

// Splits the words after the command word by `accepted`. Unknown flags, missing or
// extra values and repeated flags are errors, so that a typo never silently
// changes what the tool does.
base::Result<ToolArgs> ParseToolArgs(const std::vector<std::string>& words, const FlagSpec& accepted);

}  // namespace krel::packagetool
