#pragma once

#include <string>
#include <vector>

#include "entity/attribute_mapping.h"
#include "provider/entry.h"

namespace krel::sync {

// The attributes of `entry` (names as the mapping writes them, in its order)
// whose value taken into the name or the position holds a control character,
// which the record then carries as a space.
std::vector<std::string> ControlCharacterSources(const entity::AttributeMapping& mapping,
                                                 const provider::Entry& entry);

}  // namespace krel::sync
