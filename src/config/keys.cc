/*
 * Joins the fixed attribute-mapping fields and the keys of the rule kinds into one compile-time
 * list, and sets it beside the header's lists in a table of sections.
 */
#include "config/keys.h"

#include <array>

#include "entity/attribute_rules.h"

namespace krel::config::keys {
namespace {

constexpr std::string_view kMappingFields[] = {
    "user_id",
    "email",
    "name_policy",
    "name_attrs",
    "name_attr",
    "position_policy",
    "position_attrs",
    "position_attr",
};

// The array is sized from both sources, so i ends exactly at its size; with the 8 fields above,
// the first rule key lands at index 8.
constexpr auto kMappingKeys = [] {
  std::array<std::string_view, std::size(kMappingFields) + entity::kAttributeRules.size()> out{};
  std::size_t i = 0;
  for (std::string_view field : kMappingFields) out[i++] = field;
  for (const entity::AttributeRuleKind& rule : entity::kAttributeRules) out[i++] = rule.key;
  return out;
}();

}  // namespace

// The span views static storage, so it stays valid after the call.
KeyList AttributeMapping() { return kMappingKeys; }

const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {"", kTopLevel},
      {"krel", kKrel},
      {"integration", kIntegration},
      {"ldap", kLDAP},
      {"ldap_attribute_mapping", AttributeMapping()},
      {"ldap_searching", kLDAPSearching},
      {"automation", kAutomation},
      {"params", kParams},
      {"safeguard", kSafeguard},
      {"metrics", kMetrics},
  };
  return sections;
}

}  // namespace krel::config::keys
