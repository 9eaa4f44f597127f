#pragma once

#include <string>
#include <vector>

#include "entity/attribute_mapping.h"
#include "entity/user_status.h"

namespace krel::entity {

// One resolved search definition: what to read from the directory and how to
// turn the entries found into users. The three lists are never empty and
// hold each value once, in no particular order.
struct LDAPSearching {
  std::vector<std::string> domains;  // allowed mail domains, lower case
  std::vector<std::string> base_dns;
  std::vector<std::string> filters;
  entity::UserStatus user_status = entity::UserStatus::kActive;
  entity::AttributeMapping attribute_mapping;
};

}  // namespace krel::entity
