/*
 * Inverts a mapping, from keys that name attributes to attributes with the keys naming them; the
 * plain name list is derived from that result, so both share one order.
 */
#include "entity/mapped_attributes.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "entity/attribute_rules.h"

namespace krel::entity {

std::vector<MappedAttribute> MappedAttributes(const AttributeMapping& mapping) {
  // The sorted map merges repeated names and yields the order by name.
  std::map<std::string, std::vector<std::string>> keys_of;
  auto add = [&](const std::string& name, std::string_view key) {
    if (name.empty()) return;
    std::vector<std::string>& keys = keys_of[name];
    // An attribute listed twice under name_attrs still gets that key once.
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
  };
  add(mapping.user_id, "user_id");
  add(mapping.email, "email");
  for (const std::string& name : mapping.name_attrs) add(name, "name_attrs");
  for (const std::string& name : mapping.position_attrs) add(name, "position_attrs");
  for (const AttributeRuleKind& kind : kAttributeRules) {
    for (const auto& [attribute, value] : mapping.*kind.conditions) add(attribute, kind.key);
  }
  std::vector<MappedAttribute> out;
  out.reserve(keys_of.size());
  // Map keys are const, so the name is copied while its list is moved out.
  for (auto& [name, keys] : keys_of) out.push_back(MappedAttribute{name, std::move(keys)});
  return out;
}

std::vector<std::string> MappedAttributeNames(const AttributeMapping& mapping) {
  std::vector<std::string> names;
  for (MappedAttribute& a : MappedAttributes(mapping)) names.push_back(std::move(a.name));
  return names;
}

}  // namespace krel::entity
