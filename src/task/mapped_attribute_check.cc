#include "task/mapped_attribute_check.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "entity/mapped_attributes.h"
#include "util/normalize.h"
#include "util/text_trim.h"

namespace krel::task {
namespace {

// Where the configuration file holds the mapping of definition `i`: its own
// section, or the top-level one it falls back to.
std::string MappingKeyPath(const config::General& cfg, std::size_t i) {
  if (i < cfg.ldap_searching.size() && cfg.ldap_searching[i].attribute_mapping) {
    return fmt::format("ldap_searching[{}].attribute_mapping", i);
  }
  return "ldap_attribute_mapping";
}

// Whether the entry has a value of the attribute `name` (normalised), as the
// converter would read it: blank values count for none.
bool HasValue(const provider::Entry& entry, const std::string& name) {
  const auto attributes = entry.Attributes();
  return std::any_of(attributes.begin(), attributes.end(), [&](const provider::AttributeView& a) {
    return util::Normalize(a.name) == name &&
           std::any_of(a.values.begin(), a.values.end(),
                       [](std::string_view v) { return !util::TrimSpace(v).empty(); });
  });
}

std::string QuotedList(const std::vector<std::string>& paths) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += i + 1 == paths.size() ? " and " : ", ";
    out += fmt::format("`{}`", paths[i]);
  }
  return out;
}

}  // namespace

std::vector<ConfiguredAttribute> ConfiguredAttributes(const config::General& cfg) {
  auto searches = cfg.ResolveLDAPSearches();
  if (!searches) return {};
  std::map<std::string, std::vector<std::string>> paths_of;
  for (std::size_t i = 0; i < searches->size(); ++i) {
    const std::string mapping = MappingKeyPath(cfg, i);
    for (const entity::MappedAttribute& a : entity::MappedAttributes((*searches)[i].attribute_mapping)) {
      std::vector<std::string>& paths = paths_of[a.name];
      for (const std::string& key : a.keys) {
        std::string path = mapping + "." + key;
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
      }
    }
  }
  std::vector<ConfiguredAttribute> out;
  for (auto& [name, paths] : paths_of) out.push_back(ConfiguredAttribute{name, std::move(paths)});
  return out;
}

std::vector<std::string> MissingAttributeWarnings(const std::vector<ConfiguredAttribute>& attributes,
                                                  const std::vector<provider::Entry>& entries) {
  std::vector<std::string> lines;
  if (entries.empty()) return lines;
  for (const ConfiguredAttribute& a : attributes) {
    if (std::any_of(entries.begin(), entries.end(), [&](const provider::Entry& e) { return HasValue(e, a.name); })) {
      continue;
    }
    const std::string names = QuotedList(a.key_paths);
    const char* verb = a.key_paths.size() == 1 ? "names" : "name";
    if (entries.size() == 1) {
      lines.push_back(fmt::format("the 1 entry has no `{}`, which {} {}", a.name, names, verb));
    } else {
      lines.push_back(fmt::format("none of the {} entries has `{}`, which {} {}", entries.size(), a.name, names, verb));
    }
  }
  return lines;
}

}  // namespace krel::task
