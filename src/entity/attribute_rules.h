#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "entity/attribute_mapping.h"
#include "entity/user_status.h"

namespace krel::entity {

// One kind of skip or status rule: its key in the configuration file, where
// the mapping keeps its conditions, whether it fires on an equal value or on
// a value that differs, and the status it sets (none: it skips the user).
struct AttributeRuleKind {
  std::string_view key;
  AttrRules AttributeMapping::*conditions;
  bool on_equal;
  std::optional<UserStatus> status;
};

// Every rule kind, in the order the converter applies them: skips first,
// then the status rules, a later one overriding an earlier one (active over
// blocked over deleted).
inline constexpr std::array<AttributeRuleKind, 8> kAttributeRules = {{
    {"skip_if_attr_not_equal", &AttributeMapping::skip_if_attr_not_equal, false, std::nullopt},
    {"skip_if_attr_equal", &AttributeMapping::skip_if_attr_equal, true, std::nullopt},
    {"set_user_status_deleted_if_attr_not_equal", &AttributeMapping::set_user_status_deleted_if_attr_not_equal,
     false, UserStatus::kDeleted},
    {"set_user_status_deleted_if_attr_equal", &AttributeMapping::set_user_status_deleted_if_attr_equal,
     true, UserStatus::kDeleted},
    {"set_user_status_blocked_if_attr_not_equal", &AttributeMapping::set_user_status_blocked_if_attr_not_equal,
     false, UserStatus::kBlocked},
    {"set_user_status_blocked_if_attr_equal", &AttributeMapping::set_user_status_blocked_if_attr_equal,
     true, UserStatus::kBlocked},
    {"set_user_status_active_if_attr_not_equal", &AttributeMapping::set_user_status_active_if_attr_not_equal,
     false, UserStatus::kActive},
    {"set_user_status_active_if_attr_equal", &AttributeMapping::set_user_status_active_if_attr_equal,
     true, UserStatus::kActive},
}};

}  // namespace krel::entity
