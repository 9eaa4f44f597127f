#include "core/attribute_rule_set.h"

#include <algorithm>

#include "util/flag_bits.h"
#include "util/unicode_lower.h"

namespace krel::core {

AttributeRuleSet::AttributeRuleSet(const entity::AttributeMapping& mapping,
                                   std::chrono::system_clock::time_point run_start)
    : run_start_(util::FileTimeOf(run_start)), log_(logger::Parameterized("Converter").Named("convert")) {
  // Bound by reference because each Condition keeps the address of its kind, which Apply compares;
  // the address of a loop copy would dangle.
  for (const entity::AttributeRuleKind& kind : entity::kAttributeRules) {
    for (const auto& [attribute, value] : mapping.*kind.conditions) {
      Condition c{&kind, attribute, value};
      // The configuration's check refuses a mask or format that does not
      // parse; a mapping made another way is taken as firing never.
      if (kind.test == entity::RuleTest::kHasBits) c.mask = util::ParseBitMask(value).value_or(0);
      if (kind.test == entity::RuleTest::kExpired) {
        auto format = util::DirectoryTimeFormatNamed(value);
        if (!format) continue;
        c.format = *format;
      }
      conditions_.push_back(std::move(c));
    }
  }
}

bool AttributeRuleSet::fires(const Condition& c, const EntryAttrMap& attrs, std::string_view dn) const {
  auto it = attrs.find(c.attribute);
  // An attribute the entry lacks never fires, whatever the test.
  if (it == attrs.end()) return false;
  const AttrValues& values = it->second;
  switch (c.kind->test) {
    case entity::RuleTest::kEqual:
    case entity::RuleTest::kNotEqual: {
      // The configuration lower-cases a rule's value, so the directory's
      // value is compared lower-cased too: a rule written as the directory
      // shows the value ("inetOrgPerson", "Analyst") then matches it.
      const bool equal = std::any_of(values.begin(), values.end(),
                                     [&](std::string_view v) { return util::ToLower(v) == c.value; });
      return equal == (c.kind->test == entity::RuleTest::kEqual);
    }
    case entity::RuleTest::kHasBits: {
      if (values.empty()) return false;
      std::optional<std::uint64_t> bits = util::ParseFlagBits(values.front());
      if (!bits) {
        log_.Debug("user [{}]: attribute [{}] is not a decimal integer; [{}] does not fire", dn, c.attribute,
                   c.kind->key);
        return false;
      }
      return (*bits & c.mask) != 0;
    }
    case entity::RuleTest::kExpired: {
      if (values.empty()) return false;
      std::optional<util::DirectoryTime> time = util::ParseDirectoryTime(c.format, values.front());
      if (!time) {
        log_.Debug("user [{}]: attribute [{}] is not a {} time; [{}] does not fire", dn, c.attribute, c.value,
                   c.kind->key);
        return false;
      }
      return !time->never && time->at <= run_start_;
    }
  }
  return false;
}

AttributeRuleSet::Verdict AttributeRuleSet::Apply(const EntryAttrMap& attrs, std::string_view dn) const {
  Verdict verdict;
  // The conditions of a kind stand together; once one fires, the rest of
  // that kind can add nothing.
  const entity::AttributeRuleKind* fired = nullptr;
  for (const Condition& c : conditions_) {
    if (c.kind == fired || !fires(c, attrs, dn)) continue;
    fired = c.kind;
    if (c.kind->status) {
      // A later kind overwrites the status of an earlier one, while skip, once set, stays.
      verdict.status = c.kind->status;
    } else {
      verdict.skip = true;
    }
  }
  return verdict;
}

}  // namespace krel::core
