#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/entry_attr_map.h"
#include "entity/attribute_mapping.h"
#include "entity/attribute_rules.h"
#include "logger/parameterized.h"
#include "util/directory_time.h"

namespace krel::core {

// The skip and status rules of one mapping, each condition parsed once, in
// the order the table of rule kinds applies them.
class AttributeRuleSet {
 public:
  // `run_start` is the moment expiry rules compare with: a time at or
  // before it has passed.
  AttributeRuleSet(const entity::AttributeMapping& mapping, std::chrono::system_clock::time_point run_start);

  // What the rules make of an entry: whether a skip rule fired, and the
  // status of the last status rule that fired.
  struct Verdict {
    bool skip = false;
    std::optional<entity::UserStatus> status;
  };
  // `dn` names the entry in the debug line of a value a rule cannot read.
  Verdict Apply(const EntryAttrMap& attrs, std::string_view dn) const;

 private:
  struct Condition {
    const entity::AttributeRuleKind* kind;
    std::string attribute;
    std::string value;  // equality rules
    std::uint64_t mask = 0;
    util::DirectoryTimeFormat format = util::DirectoryTimeFormat::kFileTime;
  };
  bool fires(const Condition& c, const EntryAttrMap& attrs, std::string_view dn) const;

  std::vector<Condition> conditions_;
  util::FileTimeTicks run_start_;
  logger::Parameterized log_;
};

}  // namespace krel::core
