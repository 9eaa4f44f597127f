#pragma once

#include <map>
#include <string>
#include <vector>

namespace krel::entity {

// Attribute name to what a skip or status rule tests it against: the value
// it compares with, a decimal bit mask, or the name of a time format.
using AttrRules = std::map<std::string, std::string>;

// How directory attributes become the fields of a user. Every attribute name
// and every rule key and value is trimmed and lower-cased.
struct AttributeMapping {
  std::string user_id;      // may be empty
  std::string email;       // never empty
  std::string name_policy;  // "one_of", "union" or empty
  std::vector<std::string> name_attrs;
  std::string position_policy;  // "one_of", "union" or empty
  std::vector<std::string> position_attrs;
  AttrRules skip_if_attr_equal;
  AttrRules skip_if_attr_not_equal;
  AttrRules skip_if_attr_has_bits;
  AttrRules skip_if_attr_expired;
  AttrRules set_user_status_blocked_if_attr_equal;
  AttrRules set_user_status_blocked_if_attr_not_equal;
  AttrRules set_user_status_blocked_if_attr_has_bits;
  AttrRules set_user_status_blocked_if_attr_expired;
  AttrRules set_user_status_deleted_if_attr_equal;
  AttrRules set_user_status_deleted_if_attr_not_equal;
  AttrRules set_user_status_deleted_if_attr_has_bits;
  AttrRules set_user_status_deleted_if_attr_expired;
  AttrRules set_user_status_active_if_attr_equal;
  AttrRules set_user_status_active_if_attr_not_equal;
  AttrRules set_user_status_active_if_attr_has_bits;
  AttrRules set_user_status_active_if_attr_expired;
};

}  // namespace krel::entity
