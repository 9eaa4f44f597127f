#pragma once

#include <string>
#include <vector>

#include "entity/attribute_mapping.h"

namespace krel::entity {

// One attribute a mapping reads, with the keys of the mapping that name it
// ("user_id", "name_attrs", "skip_if_attr_equal", ...), in the order of the
// mapping's fields.
struct MappedAttribute {
  std::string name;
  std::vector<std::string> keys;
  bool operator==(const MappedAttribute&) const = default;
};

// Every attribute the mapping reads: the id (when one is configured), the
// e-mail, the name and position attributes and the attribute of every rule,
// each once, ordered by name.
std::vector<MappedAttribute> MappedAttributes(const AttributeMapping& mapping);

// The names of MappedAttributes: what a search for the mapping's users asks
// the server for. Named one by one, operational attributes (entryUUID,
// nsAccountLock, ...) come back too, which a search for all user attributes
// leaves out.
std::vector<std::string> MappedAttributeNames(const AttributeMapping& mapping);

}  // namespace krel::entity
