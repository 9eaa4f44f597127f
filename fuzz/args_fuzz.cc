// The connector's command line: the words are split into the command and its
// flags, and every flag is read back through the typed getters the commands
// use. Input: the words, separated by NUL bytes.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cmd/args.h"
#include "config/flag_store.h"
#include "fuzz_input.h"
#include "logger/settings.h"

namespace {

using krel::fuzz::Check;

// Flags the commands ask for by name, whether or not the line gives them.
const std::vector<std::string> kAskedFlags = {"config", "limit", "file", "domain", "encrypt", "log-level"};

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

void ReadEveryGetter(const krel::config::FlagStore& provider, const std::string& name) {
  if (auto text = provider.GetFlagStr(name)) {
    Check(provider.FlagValues().at(name).size() == 1, "GetFlagStr accepted a flag without exactly one value");
  }
  (void)provider.GetFlagStrDefault(name, "default");
  if (auto value = provider.GetFlagUint(name)) {
    Check(AllDigits(provider.FlagValues().at(name).front()), "GetFlagUint accepted a value that is not digits");
  }
  (void)provider.GetFlagUintDefault(name, 7);
  (void)provider.GetFlagBool(name);
  (void)provider.GetFlagBoolDefault(name, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words = krel::fuzz::Split(krel::fuzz::AsText(data, size), '\0');
  krel::cmd::ParsedArgs parsed = krel::cmd::parseArgs(words);
  Check(parsed.flags.contains("config"), "parseArgs left the command line without -config");
  for (const auto& [name, values] : parsed.flags) {
    Check(!name.starts_with('-'), "a flag name kept a leading dash");
  }

  auto provider = krel::config::FlagStore::FromFlags(parsed.flags);
  if (!provider) return 0;
  (void)(*provider)->FlagsText();
  for (const std::string& name : kAskedFlags) ReadEveryGetter(**provider, name);
  for (const auto& [name, values] : (*provider)->FlagValues()) ReadEveryGetter(**provider, name);

  // -log-level as start-up reads it: its last value.
  auto level = parsed.flags.find("log-level");
  if (level != parsed.flags.end() && !level->second.empty()) (void)krel::logger::ParseLevel(level->second.back());
  return 0;
}
