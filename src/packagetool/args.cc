/*
 * Splits a subcommand's words into flags, switches and at most one positional word. ParseToolArgs
 * walks the words once, left to right, checks each against the FlagSpec and stops at the first
 * error.
 */
#include "packagetool/args.h"

namespace krel::packagetool {
namespace {

// A lone "-" is too short to be a flag word, while "--" is one.
bool IsFlagWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Strips all leading dashes, so "--key" and "-key" are the same flag. The word must hold some
// other character, or substr throws; the caller sorts out words of dashes only beforehand.
std::string FlagName(const std::string& word) { return word.substr(word.find_first_not_of('-')); }

}  // namespace

std::optional<std::string> ToolArgs::Value(const std::string& name) const {
  auto it = values.find(name);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::string CommandWord(const std::vector<std::string>& words) { return words.empty() ? "" : words[0]; }

base::Result<ToolArgs> ParseToolArgs(const std::vector<std::string>& words, const FlagSpec& accepted) {
  ToolArgs out;
  // No words is no error: the result has an empty command.
  if (words.empty()) return out;
  out.command = words[0];
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!IsFlagWord(word) || word.find_first_not_of('-') == std::string::npos) {
      // Only words such as "--" fail here; "-" goes on as a positional word.
      if (word != "-" && IsFlagWord(word)) return base::Fail(base::Errorf("unknown flag {}", word));
      if (!accepted.positional) return base::Fail(base::Errorf("unexpected argument [{}]", word));
      if (out.positional) return base::Fail(base::Errorf("more than one file given: [{}]", word));
      out.positional = word;
      continue;
    }
    const std::string name = FlagName(word);
    if (accepted.switches.contains(name)) {
      if (!out.switches.insert(name).second) return base::Fail(base::Errorf("-{} flag given twice", name));
      continue;
    }
    if (!accepted.with_value.contains(name)) {
      return base::Fail(base::Errorf("unknown flag -{} for command {}", name, out.command));
    }
    if (out.values.contains(name)) return base::Fail(base::Errorf("-{} flag given twice", name));
    // "-" alone is the usual name of standard input or output, so it counts
    // as a value here.
    if (i + 1 >= words.size() || (IsFlagWord(words[i + 1]) && words[i + 1] != "-")) {
      // A following word like "-in" is not taken as the value, so a forgotten value cannot swallow
      // the next flag.
      return base::Fail(base::Errorf("-{} flag not set value", name));
    }
    // Steps over the value too: for "-key k.pem -in -" the loop goes on at "-in".
    out.values[name] = words[++i];
  }
  return out;
}

}  // namespace krel::packagetool
