// The key table against the decoder and the file: every key the table lists
// is read, rule kinds join the mapping by themselves, and the keys of a file
// that no section accepts are collected, anchors in use aside.
#include "config/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/general.h"
#include "config_text.h"
#include "entity/attribute_rules.h"

namespace krel::config {
namespace {

using ::testing::ElementsAreArray;
using testing::ParseConfig;

// A value that no reader of any kind takes: not a text, switch, number,
// list of texts, conditions or section.
constexpr const char* kUnreadable = "[[1]]";

// The file that sets `key` of `section` to kUnreadable, and the path the
// decoder's message names for it.
struct Placed {
  std::string yaml;
  std::string path;
};

Placed Place(std::string_view section, std::string_view key) {
  if (section.empty()) return {fmt::format("{}: {}\n", key, kUnreadable), std::string(key)};
  if (section == "ldap_searching") {
    return {fmt::format("ldap_searching:\n  - {}: {}\n", key, kUnreadable), fmt::format("ldap_searching[0].{}", key)};
  }
  return {fmt::format("{}:\n  {}: {}\n", section, key, kUnreadable), fmt::format("{}.{}", section, key)};
}

TEST(KeyTableTest, TheDecoderReadsEveryKeyTheTableLists) {
  for (const keys::Section& section : keys::Sections()) {
    for (std::string_view key : section.keys) {
      const Placed placed = Place(section.name, key);
      SCOPED_TRACE(placed.yaml);
      auto g = ParseText(placed.yaml);
      ASSERT_FALSE(g) << "the decoder does not read " << placed.path;
      EXPECT_THAT(g.error().Message(), ::testing::HasSubstr(placed.path)) << g.error().Message();
      EXPECT_THAT(g.error().Message(), ::testing::Not(::testing::HasSubstr("key table")));
    }
  }
  // The search definitions' own mapping is read through the same list.
  for (std::string_view key : keys::AttributeMapping()) {
    auto g = ParseText(fmt::format("ldap_searching:\n  - attribute_mapping:\n      {}: {}\n", key, kUnreadable));
    ASSERT_FALSE(g) << key;
    EXPECT_THAT(g.error().Message(), ::testing::HasSubstr(fmt::format("ldap_searching[0].attribute_mapping.{}", key)));
  }
}

TEST(KeyTableTest, EveryRuleKindIsAMappingKey) {
  std::vector<std::string_view> rule_keys;
  for (const entity::AttributeRuleKind& rule : entity::kAttributeRules) rule_keys.push_back(rule.key);
  const keys::KeyList mapping = keys::AttributeMapping();
  for (std::string_view key : rule_keys) {
    EXPECT_NE(std::find(mapping.begin(), mapping.end(), key), mapping.end()) << key;
  }
  // Each key once, in every section.
  for (const keys::Section& section : keys::Sections()) {
    std::vector<std::string_view> sorted(section.keys.begin(), section.keys.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << section.name;
  }
}

TEST(KeyTableTest, KeysNoSectionAcceptsAreCollectedAndIgnored) {
  struct Case {
    const char* name;
    std::string yaml;
    std::vector<std::string> unknown;
  };
  const Case cases[] = {
      {"every key known", "log_level: 0\nldap:\n  url: dc1\nmetrics:\n  textfile: /m.prom\n", {}},
      {"misspelt keys at every level",
       "log_levle: 0\n"
       "ldap:\n  url: dc1\n  ca_fle: /etc/ca.pem\n"
       "ldap_searching:\n  - filter: (uid=*)\n    fliter: (cn=*)\n"
       "    attribute_mapping: {email: mail, skip_if_atr_equal: {a: b}}\n"
       "params:\n  unknown_in_params: 1\n"
       "metrics:\n  textfile: /m.prom\n  listen_on: 127.0.0.1:9\n"
       "safeguard: {min_user: 3}\n",
       {"log_levle", "ldap.ca_fle", "ldap_searching[0].fliter", "ldap_searching[0].attribute_mapping.skip_if_atr_equal",
        "params.unknown_in_params", "safeguard.min_user", "metrics.listen_on"}},
      // Condition maps name attributes, not settings.
      {"attribute names in conditions", "ldap_attribute_mapping:\n  skip_if_attr_equal: {anyAttribute: x}\n", {}},
      {"anchors kept for merge keys",
       "x-common: &common {email: mail, user_id: uid}\n"
       "x-mail: &mail userPrincipalName\n"
       "x-nested:\n  inner: &inner {name_attrs: [cn]}\n"
       "ldap_attribute_mapping: {<<: [*common, *inner], position_attr: title}\n"
       "ldap_searching:\n  - filter: (uid=*)\n    attribute_mapping: {email: *mail}\n",
       {}},
      {"an anchor nothing uses", "x-unused: &unused {email: mail}\nlog_level: 0\n", {"x-unused"}},
      // A misspelt key lent by a merge is misspelt where it lands.
      {"a misspelt key in an anchor", "x-common: &common {emial: mail}\nldap_attribute_mapping: {<<: *common}\n",
       {"ldap_attribute_mapping.emial"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const General g = ParseConfig(c.yaml);
    EXPECT_THAT(g.unknown_keys, ElementsAreArray(c.unknown));
  }
  // Still ignored: the known keys beside them are read as ever.
  const General g = ParseConfig("ldap:\n  url: dc1\n  ca_fle: x\n  port: 389\n");
  EXPECT_EQ(g.ldap.url, "dc1");
  EXPECT_EQ(g.ldap.port, 389);
}

}  // namespace
}  // namespace krel::config
