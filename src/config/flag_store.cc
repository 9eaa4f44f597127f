#include "config/flag_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "util/bool_text.h"

namespace krel::config {

base::Result<std::unique_ptr<FlagStore>> FlagStore::FromFlags(Flags flags) {
  std::unique_ptr<FlagStore> p(new FlagStore(std::move(flags)));
  // Without -config the path stays empty, which ParseConfigIfSet answers with none and ParseConfig
  // with an error.
  if (p->flags_.contains("config")) {
    auto path = p->GetFlagStr("config");
    if (!path) return base::Fail(path.error());
    p->config_path_ = *path;
  }
  return p;
}

base::Result<General> FlagStore::parseFile() const {
  base::Result<std::string> text = ReadConfigText(config_path_);
  if (!text) return base::Fail(text.error());
  // Held over the comparison and the parse but not the read, so a second caller with the same text
  // waits and then finds the stored result.
  std::lock_guard lock(parsed_mu_);
  if (last_parsed_ && last_parsed_->first == *text) return last_parsed_->second;
  base::Result<General> g = ParseText(*text);
  // Only a good parse is stored; after a failure the earlier pair stays, and the same bad text is
  // parsed again next time.
  if (g) last_parsed_.emplace(std::move(*text), *g);
  return g;
}

void FlagStore::ForgetAbsentDefaultConfig() {
  if (config_path_ != kDefaultConfigPath) return;
  // Only a file that is not there: one that cannot be read still fails.
  struct stat st {};
  if (::stat(config_path_.c_str(), &st) != 0 && errno == ENOENT) config_path_.clear();
}

base::Result<std::optional<General>> FlagStore::ParseConfigIfSet() const {
  if (config_path_.empty()) return std::optional<General>();
  auto g = parseFile();
  if (!g) return base::Fail(g.error());
  return std::optional<General>(std::move(*g));
}

base::Result<General> FlagStore::ParseConfig(bool override) const {
  if (config_path_.empty()) return base::Fail(base::Errorf("-{} flag not set", "config"));
  auto g = parseFile();
  if (!g) return g;
  if (override) applyCmdArgs(*g);
  return g;
}

void FlagStore::applyCmdArgs(General& g) const {
  // The singular fields are replaced; base_dns and filters stay, so on an
  // entry that lists several the command-line value is one more.
  auto apply = [&](const char* flag, std::string LDAPSearchingSection::*field) {
    auto it = flags_.find(flag);
    if (it == flags_.end()) return;
    // Values pair with search definitions by position: two -base-dn values and three definitions
    // change the first two, and a surplus value is ignored.
    for (std::size_t i = 0; i < it->second.size() && i < g.ldap_searching.size(); ++i) {
      g.ldap_searching[i].*field = it->second[i];
    }
  };
  apply("base-dn", &LDAPSearchingSection::base_dn);
  apply("filter", &LDAPSearchingSection::filter);
}

std::string FlagStore::FlagsText() const {
  std::string out;
  for (const auto& [name, values] : flags_) {
    for (const std::string& v : values) {
      if (!out.empty()) out += ' ';
      out += fmt::format("-{} {}", name, v);
    }
  }
  return out;
}

base::Result<std::string> FlagStore::GetFlagStr(const std::string& name) const {
  auto it = flags_.find(name);
  if (it == flags_.end()) return base::Fail(base::Errorf("-{} flag not set", name));
  if (it->second.empty()) return base::Fail(base::Errorf("-{} flag not set value", name));
  if (it->second.size() > 1) return base::Fail(base::Errorf("-{} flag has more than one value", name));
  return it->second.front();
}

// The default stands in for an absent flag only; one that is present without a value, or repeated,
// is still an error.
base::Result<std::string> FlagStore::GetFlagStrDefault(const std::string& name, const std::string& def) const {
  if (!flags_.contains(name)) return def;
  return GetFlagStr(name);
}

base::Result<std::uint32_t> FlagStore::GetFlagUint(const std::string& name) const {
  auto text = GetFlagStr(name);
  if (!text) return base::Fail(text.error());
  std::uint32_t value = 0;
  const char* first = text->data();
  const char* last = first + text->size();
  auto [end, ec] = std::from_chars(first, last, value, 10);
  // from_chars stops at the first character that is no digit, so "12x" leaves end short of last
  // and fails; 4294967296 fails through ec as out of range.
  if (text->empty() || ec != std::errc() || end != last) {
    return base::Fail(base::Errorf("value of flag {} must be uint", name));
  }
  return value;
}

base::Result<std::uint32_t> FlagStore::GetFlagUintDefault(const std::string& name, std::uint32_t def) const {
  if (!flags_.contains(name)) return def;
  return GetFlagUint(name);
}

base::Result<std::optional<bool>> FlagStore::GetFlagBool(const std::string& name) const {
  auto it = flags_.find(name);
  if (it == flags_.end()) return std::optional<bool>();
  // A bare flag counts as true, whereas GetFlagStr refuses it; an absent one gives none, which
  // lets GetFlagBoolDefault apply its default.
  if (it->second.empty()) return std::optional<bool>(true);
  if (it->second.size() > 1) return base::Fail(base::Errorf("-{} flag has more than one value", name));
  std::optional<bool> value = util::ParseBoolText(it->second.front());
  if (!value) return base::Fail(base::Errorf("value of flag {} must be true|false", name));
  return value;
}

base::Result<bool> FlagStore::GetFlagBoolDefault(const std::string& name, bool def) const {
  auto value = GetFlagBool(name);
  if (!value) return base::Fail(value.error());
  return value->value_or(def);
}

base::Result<General> LoadConfig(const FlagStore& flags, const logger::Parameterized& log, bool override) {
  auto g = flags.ParseConfig(override);
  if (!g) log.Named("provider.GetConfig").Error(g.error().Message());
  return g;
}

}  // namespace krel::config
