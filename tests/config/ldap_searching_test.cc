/*
 * Checks how the ldap_searching section, together with the top-level domain and mapping keys,
 * turns into a list of entity::LDAPSearching or into one error. YAML text goes through ParseConfig
 * into a General, whose ResolveLDAPSearches does the work under test. A table of faulty texts pins
 * the whole error message, while the later tests mostly read the resolved fields through the
 * Resolve helper, which reports an unexpected error itself. Two domain tests call commonDomains
 * directly, as that step needs no definitions. Comparisons are exact, so a change in wording, in
 * the order of the checks, in trimming or in lowering fails here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/general.h"
#include "config_text.h"

namespace krel::config {
namespace {

using ::testing::ElementsAre;
using testing::ParseConfig;
using ::testing::UnorderedElementsAre;

struct ProblemCase {
  // Becomes the suffix of the generated test name, so it must be unique within the table and made
  // of letters and digits, as GoogleTest requires.
  const char* name;
  std::string yaml;
  // The complete message, with problems joined by "; ". Entries are counted from 1 here: the
  // second item of ldap_searching is reported as [ldap_searching][2].
  std::string want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ProblemCase& c, std::ostream* os) { *os << c.name; }

// Holds no state; it only ties the parameter type to TEST_P, and each case parses its own
// configuration.
class SearchProblemsTest : public ::testing::TestWithParam<ProblemCase> {};

// Problems of the top-level mapping come first, then those of each entry in turn: bases, filters,
// domains, status, mapping. A faulty top-level mapping fails the list even if every entry has its
// own, and it is not handed down: an entry without one then adds its own "not specified".
TEST_P(SearchProblemsTest, AllProblemsComeBackAsOneErrorInEntryOrder) {
  const General g = ParseConfig(GetParam().yaml);
  base::Result<std::vector<entity::LDAPSearching>> got = g.ResolveLDAPSearches();
  // Must end the test here, since a result that holds a value has no error to read below. The size
  // is evaluated only when the assertion fails, which is just when the list exists.
  ASSERT_FALSE(got) << "resolved " << got->size() << " definitions";
  // Equality rather than a search for a part, so that an additional problem, a lost one or a
  // changed order is noticed too.
  EXPECT_EQ(got.error().Message(), GetParam().want);
}

// The smallest mapping that is accepted, as email is the one key it cannot lack. Put in front of a
// case, it keeps "[attribute_mapping]: not specified" out of the expected message. The closing
// line break matters where a case appends its next key directly, as NoDefinitions does.
const char* const kMapping = "ldap_attribute_mapping: {email: mail}\n";

// Within one mapping the rules are reported in a fixed order, not in the order of the YAML. In
// BitMasksAndTimeFormatsThatDoNotParse the blocked masks are written first, yet the skip mask -2
// and the deleted format unix are reported before them, and flags precedes useraccountcontrol.
// Attribute names appear lowered, rejected values as written. The "ok" attributes show what
// passes: the mask 2, and a time format in any letter case. An empty list is reported only when
// the top-level mapping has no problem, as the two NoDefinitions cases show.
INSTANTIATE_TEST_SUITE_P(
    Configs, SearchProblemsTest,
    ::testing::Values(
        ProblemCase{"BaseDNsBlankOnly", std::string(kMapping) + R"y(
ldap_searching:
  - {base_dns: ["   "], filter: "(objectClass=user)", domain_name: a.test}
)y",
                    "[ldap_searching][1][base_dns]: not specified"},
        ProblemCase{"FiltersMissing", std::string(kMapping) + R"y(
ldap_searching:
  - {base_dn: "ou=a", filters: ["", " "], domain_name: a.test}
)y",
                    "[ldap_searching][1][filters]: not specified"},
        ProblemCase{"SecondEntryWithoutDomains", std::string(kMapping) + R"y(
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)", domain_name: a.test}
  - {base_dn: "ou=b", filter: "(cn=*)", domain_names: ["", "  "], domain_name: " ;, "}
)y",
                    "[ldap_searching][2][domain_name]: not specified"},
        ProblemCase{"UnknownStatusQuotedAsWritten", std::string(kMapping) + R"y(
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)", status: "locked"}
  - {base_dn: "ou=a", filter: "(cn=*)", status: " Locked "}
)y",
                    "[ldap_searching][1][status]: unknown user status [locked]; "
                    "[ldap_searching][2][status]: unknown user status [ Locked ]"},
        ProblemCase{"FormatCharactersInAProblemStayAsWritten", std::string(kMapping) + R"y(
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)", status: "{} %s %d {0}"}
)y",
                    "[ldap_searching][1][status]: unknown user status [{} %s %d {0}]"},
        ProblemCase{"MappingWithoutEmailAndUnknownPolicies", R"y(
domain_name: a.test
ldap_searching:
  - base_dn: "ou=a"
    filter: "(cn=*)"
    attribute_mapping: {email: "  ", name_policy: first, position_policy: " Both "}
)y",
                    "[ldap_searching][1][attribute_mapping]: [email] not specified; "
                    "[name_policy] unknown multi attr handling policy [first]; "
                    "[position_policy] unknown multi attr handling policy [ Both ]"},
        ProblemCase{"NoMappingAnywhere", R"y(
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)"}
  - {base_dn: "ou=b", filter: "(cn=*)"}
)y",
                    "[ldap_searching][1][attribute_mapping]: not specified; "
                    "[ldap_searching][2][attribute_mapping]: not specified"},
        ProblemCase{"NoDefinitions", std::string(kMapping) + "ldap_searching: []\n",
                    "no search filters specified"},
        ProblemCase{"NoDefinitionsAndFaultyTopMapping", "ldap_attribute_mapping: {user_id: uid}\n",
                    "[ldap_attribute_mapping]: [email] not specified"},
        ProblemCase{"FaultyTopMappingAndEntryWithoutOwn", R"y(
ldap_attribute_mapping: {name_policy: any}
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)"}
)y",
                    "[ldap_attribute_mapping]: [email] not specified; "
                    "[name_policy] unknown multi attr handling policy [any]; "
                    "[ldap_searching][1][attribute_mapping]: not specified"},
        ProblemCase{"FaultyTopMappingReportedEvenWhenEveryEntryHasItsOwn", R"y(
ldap_attribute_mapping: {user_id: uid}
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)", attribute_mapping: {email: mail}}
)y",
                    "[ldap_attribute_mapping]: [email] not specified"},
        ProblemCase{"ProblemsOfTwoEntriesInEntryOrder", std::string(kMapping) + R"y(
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)", status: gone}
  - {filter: "(cn=*)"}
)y",
                    "[ldap_searching][1][status]: unknown user status [gone]; "
                    "[ldap_searching][2][base_dns]: not specified"},
        ProblemCase{
            "EveryProblemOfOneEntryInStepOrder", R"y(
ldap_searching:
  - {status: x}
)y",
            "[ldap_searching][1][base_dns]: not specified; [ldap_searching][1][filters]: not specified; "
            "[ldap_searching][1][domain_name]: not specified; "
            "[ldap_searching][1][status]: unknown user status [x]; "
            "[ldap_searching][1][attribute_mapping]: not specified"},
        ProblemCase{"BitMasksAndTimeFormatsThatDoNotParse", R"y(
ldap_attribute_mapping:
  email: mail
  set_user_status_blocked_if_attr_has_bits: {userAccountControl: "0x2", flags: "0", ok: "2"}
  skip_if_attr_has_bits: {userAccountControl: "-2"}
  set_user_status_deleted_if_attr_expired: {accountExpires: unix, ok: Generalized}
  set_user_status_active_if_attr_expired: {pwdLastSet: "", ok: FILETIME}
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)"}
)y",
                    "[ldap_attribute_mapping]: "
                    "[skip_if_attr_has_bits] attribute [useraccountcontrol]: the mask [-2] is not a decimal integer "
                    "above 0; "
                    "[set_user_status_deleted_if_attr_expired] attribute [accountexpires]: unknown time format "
                    "[unix], expected filetime or generalized; "
                    "[set_user_status_blocked_if_attr_has_bits] attribute [flags]: the mask [0] is not a decimal "
                    "integer above 0; "
                    "[set_user_status_blocked_if_attr_has_bits] attribute [useraccountcontrol]: the mask [0x2] is "
                    "not a decimal integer above 0; "
                    "[set_user_status_active_if_attr_expired] attribute [pwdlastset]: unknown time format [], "
                    "expected filetime or generalized; "
                    "[ldap_searching][1][attribute_mapping]: not specified"},
        ProblemCase{"OneFaultyEntryFailsTheWholeList", std::string(kMapping) + R"y(
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)"}
  - {base_dn: "ou=b", filter: "(cn=*)"}
  - {base_dn: "ou=c", filter: "(cn=*)", attribute_mapping: {email: ""}}
)y",
                    "[ldap_searching][3][attribute_mapping]: [email] not specified"}),
    [](const ::testing::TestParamInfo<ProblemCase>& info) { return info.param.name; });

// Returns an empty list after recording a failure, so callers have to assert the size before they
// index into it. ADD_FAILURE is used because the fatal ASSERT macros contain a bare return and do
// not compile in a function that returns a value.
std::vector<entity::LDAPSearching> Resolve(const std::string& yaml) {
  base::Result<std::vector<entity::LDAPSearching>> got = ParseConfig(yaml).ResolveLDAPSearches();
  if (!got) ADD_FAILURE() << got.error().Message();
  return got.value_or(std::vector<entity::LDAPSearching>{});
}

TEST(GetLDAPSearchesTest, BasesAndFiltersAreTrimmedJoinedAndDistinctWithCaseKept) {
  // The raw string leaves backslashes alone, so the "\t" below reaches the YAML parser as an
  // escape and becomes a real tab there: a filter of nothing but blank space.
  const auto defs = Resolve(std::string(kMapping) + R"y(
domain_name: a.test
ldap_searching:
  - base_dn: "ou=a"
    base_dns: ["ou=a", " ou=b ", "", "OU=B"]
    filter: " (CN=*) "
    filters: ["(cn=*)", "(CN=*)", "\t"]
)y");
  // Stops before defs[0] is touched when Resolve came back with nothing.
  ASSERT_EQ(defs.size(), 1u);
  // Five values are written and three remain: "ou=a" stands under both keys and counts once, "
  // ou=b " loses its spaces, and the empty one is dropped. "OU=B" stays beside "ou=b", because
  // duplicates are found by exact case. The order is left open.
  EXPECT_THAT(defs[0].base_dns, UnorderedElementsAre("ou=a", "ou=b", "OU=B"));
  EXPECT_THAT(defs[0].filters, UnorderedElementsAre("(CN=*)", "(cn=*)"));
}

// An item of domain_names is one domain whatever separators it contains, so "e.test, f.test" stays
// whole, while the same text under domain_name would give two.
TEST(GetLDAPSearchesTest, DomainListsSplitOnlyTheSingleKey) {
  const General g = ParseConfig(R"y(
domain_name: "A.test; b.test,c.test  d.test"
domain_names: ["e.test, f.test", " E.TEST ", "a.test", "", "ПРИМЕР.РФ"]
)y");
  // Seven domains remain of nine values: domain_name gives four, a.test from the list repeats one
  // of them, and the empty item is dropped. Lowering covers Cyrillic letters as well as ASCII
  // ones.
  EXPECT_THAT(g.commonDomains(), UnorderedElementsAre("a.test", "b.test", "c.test", "d.test",
                                                      "e.test, f.test", "e.test", "пример.рф"));
}

TEST(GetLDAPSearchesTest, DomainSeparatorsAreAsciiSpaceCommaAndSemicolon) {
  struct Case {
    std::string domain_name;
    std::vector<std::string> want;
  };
  // In the first text "\r\fd.test" is a carriage return, a form feed and then d.test. Runs such as
  // ";;," yield no empty domain, and a text of separators alone yields none at all.
  const Case cases[] = {
      {"a.test\tb.test\nc.test\r\fd.test;;,e.test", {"a.test", "b.test", "c.test", "d.test", "e.test"}},
      {" ,;a.test;, ", {"a.test"}},
      {"a.test;A.TEST , a.test", {"a.test"}},
      // Vertical tab and no-break space are no separators inside the list.
      {"x.test\vy.test", {"x.test\vy.test"}},
      {"x.test\u00A0y.test", {"x.test\u00A0y.test"}},
      {" ;, ", {}},
  };
  for (const Case& c : cases) {
    General g;
    // Set directly and not through YAML, so that the control characters reach the splitting
    // unchanged, with no quoting rules in between.
    g.domain_name = c.domain_name;
    // The array form of the matcher takes the expected list at run time, which an empty list needs
    // as much as one with five domains.
    EXPECT_THAT(g.commonDomains(), ::testing::UnorderedElementsAreArray(c.want)) << c.domain_name;
  }
}

TEST(GetLDAPSearchesTest, OwnDomainsReplaceTopLevelOnesElseTopLevelOnesApply) {
  const auto defs = Resolve(std::string(kMapping) + R"y(
domain_name: top.test
domain_names: [other.test]
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)", domain_name: "Own.Test"}
  - {base_dn: "ou=b", filter: "(cn=*)"}
  - {base_dn: "ou=c", filter: "(cn=*)", domain_names: ["List.Test"]}
)y");
  ASSERT_EQ(defs.size(), 3u);
  // An entry's own domain replaces the top-level ones and is not added to them: neither top.test
  // nor other.test is left.
  EXPECT_THAT(defs[0].domains, ElementsAre("own.test"));
  // With no domain of its own, the entry takes the union of both top-level keys.
  EXPECT_THAT(defs[1].domains, UnorderedElementsAre("top.test", "other.test"));
  EXPECT_THAT(defs[2].domains, ElementsAre("list.test"));
  // Together with the domains this shows that definitions keep the order of their entries.
  EXPECT_THAT(defs[2].base_dns, ElementsAre("ou=c"));
}

TEST(GetLDAPSearchesTest, StatusIsTrimmedAndLowered) {
  const auto defs = Resolve(std::string(kMapping) + R"y(
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)", status: " Blocked "}
  - {base_dn: "ou=a", filter: "(cn=*)", status: "DELETED"}
  - {base_dn: "ou=a", filter: "(cn=*)", status: "active"}
  - {base_dn: "ou=a", filter: "(cn=*)", status: "  "}
  - {base_dn: "ou=a", filter: "(cn=*)"}
)y");
  ASSERT_EQ(defs.size(), 5u);
  EXPECT_EQ(defs[0].user_status, entity::UserStatus::kBlocked);
  EXPECT_EQ(defs[1].user_status, entity::UserStatus::kDeleted);
  EXPECT_EQ(defs[2].user_status, entity::UserStatus::kActive);
  // A status of spaces only counts as absent, and an absent one means active. It is not reported
  // as an unknown status.
  EXPECT_EQ(defs[3].user_status, entity::UserStatus::kActive);
  EXPECT_EQ(defs[4].user_status, entity::UserStatus::kActive);
}

TEST(GetLDAPSearchesTest, MappingFieldsAreNormalisedEachIntoItsOwnPlace) {
  // Every rule map has its own pair, A2 with V2 up to A8 with V8, so that reading one key into the
  // field of another cannot go unnoticed.
  const auto defs = Resolve(R"y(
domain_name: a.test
ldap_searching:
  - base_dn: "ou=a"
    filter: "(cn=*)"
    attribute_mapping:
      user_id: " sAMAccountName "
      email: " Mail "
      name_policy: " Union "
      position_policy: "ONE_OF"
      name_attrs: ["givenName", "", " SN ", "sn"]
      position_attrs: ["Title"]
      skip_if_attr_equal: {" UserAccountControl ": " 514 "}
      skip_if_attr_not_equal: {A2: V2}
      set_user_status_blocked_if_attr_equal: {A3: V3}
      set_user_status_blocked_if_attr_not_equal: {A4: V4}
      set_user_status_deleted_if_attr_equal: {A5: V5}
      set_user_status_deleted_if_attr_not_equal: {A6: V6}
      set_user_status_active_if_attr_equal: {A7: "Отдел Кадров"}
      set_user_status_active_if_attr_not_equal: {A8: V8}
)y");
  ASSERT_EQ(defs.size(), 1u);
  const entity::AttributeMapping& m = defs[0].attribute_mapping;
  EXPECT_EQ(m.user_id, "samaccountname");
  EXPECT_EQ(m.email, "mail");
  EXPECT_EQ(m.name_policy, "union");
  EXPECT_EQ(m.position_policy, "one_of");
  // Without a single name attribute the list keeps its order and repetitions.
  EXPECT_THAT(m.name_attrs, ElementsAre("givenname", "sn", "sn"));
  // The list form is lowered even when no position_attr accompanies it.
  EXPECT_THAT(m.position_attrs, ElementsAre("title"));
  using Rules = entity::AttrRules;
  // Both sides of a rule are trimmed and lowered, the attribute name as well as the value it is
  // compared with.
  EXPECT_EQ(m.skip_if_attr_equal, (Rules{{"useraccountcontrol", "514"}}));
  EXPECT_EQ(m.skip_if_attr_not_equal, (Rules{{"a2", "v2"}}));
  EXPECT_EQ(m.set_user_status_blocked_if_attr_equal, (Rules{{"a3", "v3"}}));
  EXPECT_EQ(m.set_user_status_blocked_if_attr_not_equal, (Rules{{"a4", "v4"}}));
  EXPECT_EQ(m.set_user_status_deleted_if_attr_equal, (Rules{{"a5", "v5"}}));
  EXPECT_EQ(m.set_user_status_deleted_if_attr_not_equal, (Rules{{"a6", "v6"}}));
  // Values are lowered beyond ASCII too, as domains are.
  EXPECT_EQ(m.set_user_status_active_if_attr_equal, (Rules{{"a7", "отдел кадров"}}));
  EXPECT_EQ(m.set_user_status_active_if_attr_not_equal, (Rules{{"a8", "v8"}}));
}

TEST(GetLDAPSearchesTest, SingleNameAndPositionAttributesJoinTheirListsOnce) {
  const auto defs = Resolve(R"y(
domain_name: a.test
ldap_searching:
  - base_dn: "ou=a"
    filter: "(cn=*)"
    attribute_mapping:
      email: mail
      name_attrs: ["givenName", "sn"]
      name_attr: " displayName "
      position_attrs: ["title", "Title"]
      position_attr: "TITLE"
  - base_dn: "ou=a"
    filter: "(cn=*)"
    attribute_mapping: {email: mail, name_attr: "cn", position_attr: "  "}
)y");
  ASSERT_EQ(defs.size(), 2u);
  // The single name_attr is trimmed, lowered and added to the list, so two written names and one
  // single name give three.
  EXPECT_THAT(defs[0].attribute_mapping.name_attrs, UnorderedElementsAre("givenname", "sn", "displayname"));
  // "title", "Title" and "TITLE" are the same once lowered. Joining a single attribute removes
  // repetitions, which a list standing alone keeps for names.
  EXPECT_THAT(defs[0].attribute_mapping.position_attrs, ElementsAre("title"));
  EXPECT_THAT(defs[1].attribute_mapping.name_attrs, ElementsAre("cn"));
  // A blank position_attr adds nothing; it does not become an attribute with an empty name.
  EXPECT_TRUE(defs[1].attribute_mapping.position_attrs.empty());
  EXPECT_TRUE(defs[1].attribute_mapping.skip_if_attr_equal.empty());
  // A policy that is left out stays empty and is no problem, unlike one with an unknown name.
  EXPECT_EQ(defs[1].attribute_mapping.name_policy, "");
}

TEST(GetLDAPSearchesTest, OwnMappingWinsWholeElseTopLevelMappingIsCopied) {
  const auto defs = Resolve(R"y(
ldap_attribute_mapping: {email: Mail, user_id: uid, name_attrs: [cn]}
domain_name: a.test
ldap_searching:
  - {base_dn: "ou=a", filter: "(cn=*)", attribute_mapping: {email: userPrincipalName}}
  - {base_dn: "ou=b", filter: "(cn=*)"}
)y");
  ASSERT_EQ(defs.size(), 2u);
  EXPECT_EQ(defs[0].attribute_mapping.email, "userprincipalname");
  // The entry's mapping is taken as a whole and not filled up key by key: the top-level user_id
  // "uid" does not show through, and neither does its name list.
  EXPECT_EQ(defs[0].attribute_mapping.user_id, "");
  EXPECT_TRUE(defs[0].attribute_mapping.name_attrs.empty());
  // The copied top-level mapping has been normalised as well: "Mail" was written.
  EXPECT_EQ(defs[1].attribute_mapping.email, "mail");
  EXPECT_EQ(defs[1].attribute_mapping.user_id, "uid");
  EXPECT_THAT(defs[1].attribute_mapping.name_attrs, ElementsAre("cn"));
  EXPECT_THAT(defs[1].base_dns, ElementsAre("ou=b"));
}

}  // namespace
}  // namespace krel::config
