#include "core/converter.h"

#include <gtest/gtest.h>

namespace krel::core {
namespace {

using entity::UserStatus;

provider::Entry MakeEntry(std::string dn, std::vector<provider::Attribute> attrs) {
  return provider::Entry{std::move(dn), std::move(attrs)};
}

entity::AttributeMapping Mapping() {
  entity::AttributeMapping m;
  m.UserID = "objectguid";
  m.Email = "mail";
  m.NamePolicy = "union";
  m.NameAttrs = {"givenname", "sn"};
  m.PositionPolicy = "one_of";
  m.PositionAttrs = {"title", "description"};
  return m;
}

TEST(ConvToEntryAttrMapTest, NormalisesNamesAndValues) {
  EntryAttrMap m = convToEntryAttrMap({{" Mail ", {" A@B.org ", "", "  "}},
                                       {"", {"dropped"}},
                                       {"BLANK", {" ", ""}},
                                       {"mail", {"Second@b.org"}}});
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["mail"], std::vector<std::string>{"Second@b.org"});  // a later same-named attribute wins
  EXPECT_TRUE(m.contains("blank"));
  EXPECT_TRUE(m["blank"].empty());
}

TEST(ConverterTest, FieldsAndPolicies) {
  struct Case {
    std::string name;
    entity::AttributeMapping mapping;
    std::vector<provider::Attribute> attrs;
    std::string want_line;
    bool want_id_set;
  };
  entity::AttributeMapping no_id = Mapping();
  no_id.UserID = "";
  entity::AttributeMapping one_of = Mapping();
  one_of.NamePolicy = "one_of";
  one_of.NameAttrs = {"displayname", "cn"};
  entity::AttributeMapping empty_policy = Mapping();
  empty_policy.NamePolicy = "";

  const Case cases[] = {
      {"union of both", Mapping(),
       {{"objectGUID", {"GUID-1"}}, {"mail", {"A@Ex.org"}}, {"givenName", {" Ivan "}}, {"sn", {"Petrov", "x"}},
        {"title", {"CTO"}}, {"description", {"Boss"}}},
       "guid-1;a@ex.org;Ivan Petrov;CTO;active\n", true},
      {"union with the surname only", Mapping(),
       {{"objectguid", {"g"}}, {"mail", {"a@ex.org"}}, {"sn", {"Petrov"}}, {"givenname", {"  "}}},
       "g;a@ex.org;Petrov;;active\n", true},
      {"one_of falls through to cn", one_of,
       {{"objectguid", {"g"}}, {"mail", {"a@ex.org"}}, {"cn", {"Common Name"}}, {"displayName", {}}},
       "g;a@ex.org;Common Name;;active\n", true},
      {"empty policy joins like union", empty_policy,
       {{"mail", {"a@ex.org"}}, {"givenname", {"A"}}, {"sn", {"B"}}}, ";a@ex.org;A B;;active\n", false},
      {"no user_id configured", no_id, {{"objectguid", {"g"}}, {"mail", {"a@ex.org"}}}, ";a@ex.org;;;active\n",
       false},
      {"blank id attribute still sets", Mapping(), {{"objectguid", {" "}}, {"mail", {"a@ex.org"}}},
       ";a@ex.org;;;active\n", true},
      {"separators in name and position", Mapping(),
       {{"mail", {"a@ex.org"}}, {"givenname", {"Smith; John"}}, {"title", {"Dev;\nOps\r"}}},
       ";a@ex.org;Smith, John;Dev, Ops;active\n", false},
  };
  for (const Case& c : cases) {
    Converter conv(c.mapping, UserStatus::kActive, {"ex.org"});
    entity::LDAPUser u = conv.convert(MakeEntry("CN=X,DC=Ex", c.attrs));
    auto line = conv.ToBytes(u);
    ASSERT_TRUE(line) << c.name << ": " << line.error().Message();
    EXPECT_EQ(*line, c.want_line) << c.name;
    EXPECT_EQ(u.IsSetID(), c.want_id_set) << c.name;
    EXPECT_EQ(u.DN(), "cn=x,dc=ex");
  }
}

TEST(ConverterTest, SkipAndStatusRules) {
  struct Case {
    std::string name;
    void (*configure)(entity::AttributeMapping&);
    std::vector<provider::Attribute> attrs;
    bool skip;
    std::string status;  // last field of the line; "deleted" is the definition's default here
  };
  const Case cases[] = {
      {"skip when equal", [](auto& m) { m.SkipIfAttrEqual = {{"objectclass", "computer"}}; },
       {{"objectClass", {"top", "computer"}}}, true, "deleted"},
      {"capital rule value is lowered, directory value is not",
       [](auto& m) { m.SkipIfAttrEqual = {{"objectclass", "computer"}}; }, {{"objectclass", {"Computer"}}}, false,
       "deleted"},
      {"not-equal on an absent attribute does not fire",
       [](auto& m) { m.SkipIfAttrNotEqual = {{"department", "it"}}; }, {}, false, "deleted"},
      {"not-equal on a present attribute without values fires",
       [](auto& m) { m.SkipIfAttrNotEqual = {{"department", "it"}}; }, {{"department", {" "}}}, true, "deleted"},
      {"not-equal when no value matches", [](auto& m) { m.SkipIfAttrNotEqual = {{"department", "it"}}; },
       {{"department", {"hr", "sales"}}}, true, "deleted"},
      {"blocked and active both fire: active wins",
       [](auto& m) {
         m.SetUserStatusBlockedIfAttrEqual = {{"useraccountcontrol", "514"}};
         m.SetUserStatusActiveIfAttrEqual = {{"enabled", "yes"}};
       },
       {{"userAccountControl", {"514"}}, {"enabled", {"yes"}}}, false, "active"},
      {"deleted then blocked: blocked wins",
       [](auto& m) {
         m.SetUserStatusDeletedIfAttrEqual = {{"x", "1"}};
         m.SetUserStatusBlockedIfAttrNotEqual = {{"y", "1"}};
       },
       {{"x", {"1"}}, {"y", {"2"}}}, false, "blocked"},
      {"deleted alone", [](auto& m) { m.SetUserStatusDeletedIfAttrNotEqual = {{"state", "present"}}; },
       {{"state", {"gone"}}}, false, "deleted"},
      {"skipped user still gets a status",
       [](auto& m) {
         m.SkipIfAttrEqual = {{"a", "1"}};
         m.SetUserStatusBlockedIfAttrEqual = {{"a", "1"}};
       },
       {{"a", {"1"}}}, true, "blocked"},
      {"no rule fires: the definition's default", [](auto& m) { m.SetUserStatusBlockedIfAttrEqual = {{"a", "1"}}; },
       {{"a", {"2"}}}, false, "deleted"},
  };
  for (const Case& c : cases) {
    entity::AttributeMapping m = Mapping();
    c.configure(m);
    Converter conv(m, UserStatus::kDeleted, {});
    std::vector<provider::Attribute> attrs = c.attrs;
    attrs.push_back({"mail", {"u@ex.org"}});
    entity::LDAPUser u = conv.convert(MakeEntry("cn=u", attrs));
    EXPECT_EQ(u.Skip(), c.skip) << c.name;
    auto line = conv.ToBytes(u);
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ends_with(";" + c.status + "\n")) << c.name << ": " << *line;
  }
}

TEST(ConverterTest, IdOrEmailThatWouldBreakTheLineIsRefused) {
  Converter conv(Mapping(), UserStatus::kActive, {});
  for (const std::string& id : {std::string("a;b"), std::string("a\nb"), std::string("a\rb")}) {
    entity::LDAPUser u = conv.convert(MakeEntry("CN=Odd,DC=Ex", {{"objectguid", {id}}, {"mail", {"u@ex.org"}}}));
    auto line = conv.ToBytes(u);
    ASSERT_FALSE(line);
    EXPECT_NE(line.error().Message().find("cn=odd,dc=ex"), std::string::npos);
  }
  entity::LDAPUser quoted = conv.convert(MakeEntry("cn=q", {{"mail", {"\"a;b\"@ex.org"}}}));
  EXPECT_FALSE(quoted.ValidateEmail());  // a valid address the line still cannot carry
  EXPECT_FALSE(conv.ToBytes(quoted));
}

TEST(ConverterTest, AllowDomain) {
  Converter conv(Mapping(), UserStatus::kActive, {"ex.org", "пример.рф"});
  struct Case {
    std::string email;
    bool allowed;
  };
  const Case cases[] = {{"u@ex.org", true},   {"U@EX.ORG", true},       {"u@sub.ex.org", false},
                        {"a@b@ex.org", false}, {"no-at-sign", false},    {"u@", false},
                        {"u@ПРИМЕР.РФ", true}};
  for (const Case& c : cases) {
    entity::LDAPUser u = conv.convert(MakeEntry("cn=u", {{"mail", {c.email}}}));
    EXPECT_EQ(conv.AllowDomain(u), c.allowed) << c.email;
  }
}

TEST(ConverterTest, EmptyListGivesEmptyList) {
  Converter conv(Mapping(), UserStatus::kActive, {});
  auto users = conv.ConvEntriesToLDAPUsers({});
  ASSERT_TRUE(users);
  EXPECT_TRUE(users->empty());
  auto two = conv.ConvEntriesToLDAPUsers({MakeEntry("cn=a", {}), MakeEntry("cn=b", {})});
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].DN(), "cn=b");
}

}  // namespace
}  // namespace krel::core
