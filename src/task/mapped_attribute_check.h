#pragma once

#include <string>
#include <vector>

#include "config/general.h"
#include "provider/entry.h"

namespace krel::task {

// An attribute the configured mappings read, with the key path of every
// mapping key that names it ("ldap_attribute_mapping.user_id",
// "ldap_searching[1].attribute_mapping.name_attrs", ...).
struct ConfiguredAttribute {
  std::string name;
  std::vector<std::string> key_paths;
};

// The attributes the mappings of `cfg`'s search definitions read, each once,
// ordered by name; none when the definitions do not resolve (check-config
// reports why).
std::vector<ConfiguredAttribute> ConfiguredAttributes(const config::General& cfg);

// One line for each of `attributes` that no entry of `entries` has a value
// of: "none of the 5 entries has `objectgudi`, which
// `ldap_attribute_mapping.user_id` names". None when there are no entries.
std::vector<std::string> MissingAttributeWarnings(const std::vector<ConfiguredAttribute>& attributes,
                                                  const std::vector<provider::Entry>& entries);

}  // namespace krel::task
