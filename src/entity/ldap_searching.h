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
  std::vector<std::string> Domains;  // allowed mail domains, lower case
  std::vector<std::string> BaseDNs;
  std::vector<std::string> Filters;
  entity::UserStatus UserStatus = entity::UserStatus::kActive;
  entity::AttributeMapping AttributeMapping;
};

}  // namespace krel::entity
