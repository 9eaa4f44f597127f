#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "entity/attribute_mapping.h"
#include "entity/user_status.h"

namespace krel::entity {

// What a rule asks of the first value (or, for equality, of any value) of
// the attribute it names.
enum class RuleTest {
  kNotEqual,  // no value equals the rule's value
  kEqual,     // a value equals the rule's value
  kHasBits,   // the first value, a decimal integer, has a bit of the rule's mask
  kExpired,   // the first value, a time in the rule's format, is not after the run's start
};

// One kind of skip or status rule: its key in the configuration file, where
// the mapping keeps its conditions, the test it makes and the status it sets
// (none: it skips the user).
struct AttributeRuleKind {
  std::string_view key;
  AttrRules AttributeMapping::*conditions;
  RuleTest test;
  std::optional<UserStatus> status;
};

// Every rule kind, in the order the converter applies them: skips first,
// then the status rules, a later one overriding an earlier one (active over
// blocked over deleted; within one status, the bit and expiry tests after
// equality).
inline constexpr std::array<AttributeRuleKind, 16> kAttributeRules = {{
    {"skip_if_attr_not_equal", &AttributeMapping::skip_if_attr_not_equal, RuleTest::kNotEqual, std::nullopt},
    {"skip_if_attr_equal", &AttributeMapping::skip_if_attr_equal, RuleTest::kEqual, std::nullopt},
    {"skip_if_attr_has_bits", &AttributeMapping::skip_if_attr_has_bits, RuleTest::kHasBits, std::nullopt},
    {"skip_if_attr_expired", &AttributeMapping::skip_if_attr_expired, RuleTest::kExpired, std::nullopt},
    {"set_user_status_deleted_if_attr_not_equal", &AttributeMapping::set_user_status_deleted_if_attr_not_equal,
     RuleTest::kNotEqual, UserStatus::kDeleted},
    {"set_user_status_deleted_if_attr_equal", &AttributeMapping::set_user_status_deleted_if_attr_equal,
     RuleTest::kEqual, UserStatus::kDeleted},
    {"set_user_status_deleted_if_attr_has_bits", &AttributeMapping::set_user_status_deleted_if_attr_has_bits,
     RuleTest::kHasBits, UserStatus::kDeleted},
    {"set_user_status_deleted_if_attr_expired", &AttributeMapping::set_user_status_deleted_if_attr_expired,
     RuleTest::kExpired, UserStatus::kDeleted},
    {"set_user_status_blocked_if_attr_not_equal", &AttributeMapping::set_user_status_blocked_if_attr_not_equal,
     RuleTest::kNotEqual, UserStatus::kBlocked},
    {"set_user_status_blocked_if_attr_equal", &AttributeMapping::set_user_status_blocked_if_attr_equal,
     RuleTest::kEqual, UserStatus::kBlocked},
    {"set_user_status_blocked_if_attr_has_bits", &AttributeMapping::set_user_status_blocked_if_attr_has_bits,
     RuleTest::kHasBits, UserStatus::kBlocked},
    {"set_user_status_blocked_if_attr_expired", &AttributeMapping::set_user_status_blocked_if_attr_expired,
     RuleTest::kExpired, UserStatus::kBlocked},
    {"set_user_status_active_if_attr_not_equal", &AttributeMapping::set_user_status_active_if_attr_not_equal,
     RuleTest::kNotEqual, UserStatus::kActive},
    {"set_user_status_active_if_attr_equal", &AttributeMapping::set_user_status_active_if_attr_equal,
     RuleTest::kEqual, UserStatus::kActive},
    {"set_user_status_active_if_attr_has_bits", &AttributeMapping::set_user_status_active_if_attr_has_bits,
     RuleTest::kHasBits, UserStatus::kActive},
    {"set_user_status_active_if_attr_expired", &AttributeMapping::set_user_status_active_if_attr_expired,
     RuleTest::kExpired, UserStatus::kActive},
}};

}  // namespace krel::entity
