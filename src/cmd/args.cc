/*
 * Walks the words once with a current flag: a dashed word opens a flag with an empty value list,
 * dropping values from an earlier use, and other words join it or, with no flag open, replace the
 * command.
 */
#include "cmd/args.h"

namespace krel::cmd {

ParsedArgs parseArgs(const std::vector<std::string>& words) {
  ParsedArgs out;
  std::string current;  // empty: no current flag
  for (const std::string& word : words) {
    if (!word.empty() && word[0] == '-' && current != "log-level") {
      // "--limit" becomes "limit"; a word of dashes alone gives an empty name, which leaves no
      // flag current.
      current = word.substr(word.find_first_not_of('-') == std::string::npos
                                ? word.size()
                                : word.find_first_not_of('-'));
      out.flags[current] = {};
    } else if (!current.empty()) {
      out.flags[current].push_back(word);
    } else {
      out.command = word;
    }
  }
  if (!out.flags.contains("config")) out.flags["config"] = {config::kDefaultConfigPath};
  return out;
}

}  // namespace krel::cmd
