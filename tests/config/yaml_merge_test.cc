// Merge keys ("<<") as YAML 1.1 defines them, read through the whole
// configuration parser: what the decoders see is the merged mapping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/general.h"
#include "config_text.h"

namespace krel::config {
namespace {

using ::testing::ElementsAre;
using testing::ParseConfig;

// The anchors live under keys no decoder reads, as operators keep them.
constexpr const char* kAnchors = R"y(
x-common: &common
  user_id: objectGUID
  email: mail
  name_attrs: [givenName, sn]
x-other: &other
  email: userPrincipalName
  position_attrs: [title]
x-search: &search
  base_dn: ou=users,dc=pelloran,dc=local
  filter: (objectClass=user)
  attribute_mapping:
    <<: *common
    user_id: uid
)y";

struct MergeCase {
  // Printed by SCOPED_TRACE when a check fails, so it may be a free phrase.
  const char* name;
  std::string yaml;  // appended to kAnchors
  LDAPAttributeMapping want;
};

// Builds an expected mapping in one expression. What a case leaves empty is expected to be empty,
// not ignored.
LDAPAttributeMapping Mapping(std::string user_id, std::string email, std::vector<std::string> name_attrs,
                             std::vector<std::string> position_attrs = {}) {
  LDAPAttributeMapping m;
  m.user_id = std::move(user_id);
  m.email = std::move(email);
  m.name_attrs = std::move(name_attrs);
  m.position_attrs = std::move(position_attrs);
  return m;
}

// Compares just the four fields that the anchors set, each with its own non-fatal check, so that
// one run shows every field that differs.
void ExpectMapping(const LDAPAttributeMapping& got, const LDAPAttributeMapping& want) {
  EXPECT_EQ(got.user_id, want.user_id);
  EXPECT_EQ(got.email, want.email);
  EXPECT_EQ(got.name_attrs, want.name_attrs);
  EXPECT_EQ(got.position_attrs, want.position_attrs);
}

TEST(YamlMergeTest, MergedKeysReachTheDecoders) {
  // For [*other, *common] the email comes from other, which is listed first, while user_id and
  // name_attrs, which only common has, are still added. A list value is taken whole: the explicit
  // [cn] replaces [givenName, sn] and is not joined with it. Letter case stays as written, since
  // this is the parsed section, before any normalising.
  const MergeCase cases[] = {
      {"a single mapping, explicit key kept", "ldap_attribute_mapping: {<<: *common, user_id: uid}\n",
       Mapping("uid", "mail", {"givenName", "sn"})},
      {"the explicit key wins wherever it is written", "ldap_attribute_mapping: {user_id: uid, <<: *common}\n",
       Mapping("uid", "mail", {"givenName", "sn"})},
      {"a block mapping", "ldap_attribute_mapping:\n  <<: *common\n",
       Mapping("objectGUID", "mail", {"givenName", "sn"})},
      {"a list: the first mapping listed wins", "ldap_attribute_mapping: {<<: [*common, *other]}\n",
       Mapping("objectGUID", "mail", {"givenName", "sn"}, {"title"})},
      {"a list in the other order", "ldap_attribute_mapping: {<<: [*other, *common]}\n",
       Mapping("objectGUID", "userPrincipalName", {"givenName", "sn"}, {"title"})},
      {"a list and explicit keys", "ldap_attribute_mapping: {<<: [*other, *common], email: mail, name_attrs: [cn]}\n",
       Mapping("objectGUID", "mail", {"cn"}, {"title"})},
      {"a mapping written in place", "ldap_attribute_mapping: {<<: {email: mail}, user_id: uid}\n",
       Mapping("uid", "mail", {})},
      {"a merged mapping that merges itself",
       "x-chain: &chain {<<: *common, email: chained}\nldap_attribute_mapping: {<<: *chain}\n",
       Mapping("objectGUID", "chained", {"givenName", "sn"})},
      {"an empty mapping lends nothing", "ldap_attribute_mapping: {<<: {}, email: mail}\n", Mapping("", "mail", {})},
      // Quoted, the key is an ordinary one that names no setting.
      {"a quoted key is no merge", "ldap_attribute_mapping: {\"<<\": *common, email: mail}\n",
       Mapping("", "mail", {})},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const General g = ParseConfig(std::string(kAnchors) + c.yaml);
    // Must hold before the optional mapping is dereferenced below.
    ASSERT_TRUE(g.ldap_attribute_mapping);
    ExpectMapping(*g.ldap_attribute_mapping, c.want);
  }
}

TEST(YamlMergeTest, NestedMergesInsideSearchDefinitions) {
  const General g = ParseConfig(std::string(kAnchors) + R"y(
domain_name: pelloran.local
ldap_searching:
  - <<: *search
  - <<: *search
    filter: (objectClass=person)
    attribute_mapping: {<<: *common, email: userPrincipalName}
)y");
  ASSERT_EQ(g.ldap_searching.size(), 2u);
  const LDAPSearchingSection& first = g.ldap_searching[0];
  EXPECT_EQ(first.base_dn, "ou=users,dc=pelloran,dc=local");
  EXPECT_EQ(first.filter, "(objectClass=user)");
  ASSERT_TRUE(first.attribute_mapping);
  // Two merges follow each other: the entry takes attribute_mapping from search, which itself
  // merges common and sets user_id to uid over objectGUID.
  ExpectMapping(*first.attribute_mapping, Mapping("uid", "mail", {"givenName", "sn"}));

  // Its own keys win; the anchor the first one shares stays as written.
  const LDAPSearchingSection& second = g.ldap_searching[1];
  EXPECT_EQ(second.base_dn, "ou=users,dc=pelloran,dc=local");
  EXPECT_EQ(second.filter, "(objectClass=person)");
  ASSERT_TRUE(second.attribute_mapping);
  // Merging is not deep. The entry's own attribute_mapping replaces the one in search as a whole,
  // so user_id is objectGUID from common and not the uid that search sets.
  ExpectMapping(*second.attribute_mapping, Mapping("objectGUID", "userPrincipalName", {"givenName", "sn"}));

  // The accessors and thus check-config see the merged definitions.
  auto searches = g.ResolveLDAPSearches();
  ASSERT_TRUE(searches) << searches.error().Message();
  EXPECT_EQ(searches->size(), 2u);
}

TEST(YamlMergeTest, MergesOfAnythingButMappingsAreErrorsNamingTheLine) {
  struct ErrorCase {
    const char* name;
    std::string yaml;
    std::string want;
  };
  const ErrorCase cases[] = {
      {"a scalar", "ldap_attribute_mapping:\n  user_id: uid\n  <<: 5\n",
       "line 3, column 7: ldap_attribute_mapping.<<: expected a mapping or a list of mappings to merge, found `5`"},
      {"null", "ldap:\n  <<:\n  url: x\n",
       "line 3, column 3: ldap.<<: expected a mapping or a list of mappings to merge, found null"},
      {"an alias of a list", "x: &list [a, b]\nldap: {<<: *list}\n",
       "line 1, column 11: ldap.<<[0]: expected a mapping to merge, found `a`"},
      {"a list holding a scalar", "x: &m {url: a}\nldap_searching:\n  - {<<: [*m, text]}\n",
       "line 3, column 15: ldap_searching[0].<<[1]: expected a mapping to merge, found `text`"},
      {"a list holding a list", "params:\n  <<: [[{a: b}]]\n",
       "line 2, column 8: params.<<[0]: expected a mapping to merge, found a list"},
      {"the key twice", "x: &m {url: a}\nldap:\n  <<: *m\n  <<: *m\n", "line 4, column 3: ldap.<<: key is given twice"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = ParseText(c.yaml);
    // ParseText hands back the error, which is needed here because the fault lies in the parsing
    // itself.
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().Message(), "Error parsing YAML file: " + c.want + "\n");
  }
}

// Aliases that nest aliases name a tree far larger than the file, or one
// without end; each node is resolved once, so the parse ends.
TEST(YamlMergeTest, NestedAliasesAreResolvedOnce) {
  std::string yaml = "x0: &a0 {<<: {email: mail}, user_id: uid}\n";
  constexpr int kLevels = 64;
  // Each level names the one before it twice. Written out, 64 levels would hold 2 to the power of
  // 64 copies of x0, although the text grows by only one line per level.
  for (int i = 1; i <= kLevels; ++i) {
    yaml += "x" + std::to_string(i) + ": &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + ", *a" +
            std::to_string(i - 1) + "]\n";
  }
  // The mapping uses the innermost anchor, which gives something to compare, and x-all refers to
  // the outermost one, so that the whole chain is reached.
  yaml += "ldap_attribute_mapping: {<<: *a0}\nx-all: *a" + std::to_string(kLevels) + "\n";
  const General g = ParseConfig(yaml);
  ASSERT_TRUE(g.ldap_attribute_mapping);
  ExpectMapping(*g.ldap_attribute_mapping, Mapping("uid", "mail", {}));

  // A mapping that merges the mapping enclosing it ends as well.
  const General cyclic = ParseConfig("ldap_attribute_mapping: &m {email: mail, x: {<<: *m, user_id: uid}}\n");
  ASSERT_TRUE(cyclic.ldap_attribute_mapping);
  // The uid belongs to the inner mapping x and does not come back to the outer one, whose user_id
  // stays empty.
  ExpectMapping(*cyclic.ldap_attribute_mapping, Mapping("", "mail", {}));
}

}  // namespace
}  // namespace krel::config
