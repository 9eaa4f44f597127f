/*
 * Checks the path from a directory entry to a record line. convToEntryAttrMap first builds a table
 * of the attributes the mapping reads, with lower-cased names and trimmed values;
 * Converter::convert then fills a user from an entry, applying the name and position policies and
 * the skip and status rules, and ToBytes writes the line id;email;name;position;status or returns
 * an error. Most tests are tables whose cases change a copy of one base mapping, convert a single
 * entry and compare the line, the status or the refusal.
 */
#include "core/converter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include <fmt/format.h>

#include "util/utf8.h"

namespace krel::core {
namespace {

using entity::UserStatus;
using namespace std::string_literals;

provider::Entry MakeEntry(std::string dn, std::vector<provider::Attribute> attrs) {
  return provider::Entry{std::move(dn), std::move(attrs)};
}

// The base mapping, without any skip or status rule. Attribute names are lower case because the
// directory's names are lower-cased before lookup, so "employeeid" finds "employeeID". Under
// "union" the name joins givenname and sn with a space; under "one_of" the position takes the
// first listed attribute that has a value, here title before description.
entity::AttributeMapping Mapping() {
  entity::AttributeMapping m;
  m.user_id = "employeeid";
  m.email = "mail";
  m.name_policy = "union";
  m.name_attrs = {"givenname", "sn"};
  m.position_policy = "one_of";
  m.position_attrs = {"title", "description"};
  return m;
}

// The names the tables below are asked for, as a mapping names them.
const std::set<std::string, std::less<>> kWanted = {"mail", "blank", "cn", "sn", "title"};

TEST(ConvToEntryAttrMapTest, NormalisesNamesAndValues) {
  const provider::Entry entry("cn=x", {{" Mail ", {" A@B.org ", "", "  "}},
                                       {"", {"dropped"}},
                                       {"BLANK", {" ", ""}},
                                       {"mail", {"Second@b.org"}}});
  EntryAttrMap m = convToEntryAttrMap(entry, kWanted);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(m["mail"], std::vector<std::string>{"Second@b.org"});  // a later same-named attribute wins
  EXPECT_TRUE(m.contains("blank"));
  EXPECT_TRUE(m["blank"].empty());
}

// The table takes the values that need no change as the entry holds them
// and copies only the others; a name the mapping does not read is left out.
TEST(ConvToEntryAttrMapTest, ViewsTheValuesThatNeedNoChangeInTheEntry) {
  // The entry has to outlive the table, which points into its values. The order of the attributes
  // matters too: the checks below reach mail and title by their positions 0 and 3.
  const provider::Entry entry("cn=x", {{"Mail", {"a@b.org"}},
                                       {"cn", {" Padded ", "kept"}},
                                       {"sn", {"", "x"}},
                                       {"title", {"Lead", "Chief"}},
                                       {"unmapped", {"never read"}}});
  EntryAttrMap table = convToEntryAttrMap(entry, kWanted);
  ASSERT_EQ(table.size(), 4u);
  EXPECT_FALSE(table.contains("unmapped"));
  EXPECT_EQ(table["mail"], std::vector<std::string>{"a@b.org"});
  EXPECT_EQ(table["cn"], (std::vector<std::string>{"Padded", "kept"}));
  EXPECT_EQ(table["sn"], std::vector<std::string>{"x"});
  EXPECT_EQ(table["title"], (std::vector<std::string>{"Lead", "Chief"}));
  // Comparing addresses is what proves there was no copy, since equal strings would also pass for
  // copied ones. cn and sn are left out of this check because trimming " Padded " and dropping the
  // empty value force a new list.
  EXPECT_EQ(table.find("mail")->second.Get().data(), entry.Attributes()[0].values.data())
      << "a value needing no change was copied";
  EXPECT_EQ(table.find("title")->second.Get().data(), entry.Attributes()[3].values.data())
      << "a value needing no change was copied";
}

TEST(ConverterTest, FieldsAndPolicies) {
  struct Case {
    std::string name;
    entity::AttributeMapping mapping;
    std::vector<provider::Attribute> attrs;
    std::string want_line;
  };
  entity::AttributeMapping no_id = Mapping();
  no_id.user_id = "";
  // displayname stands before cn, so cn is reached when displayName has no values.
  entity::AttributeMapping one_of = Mapping();
  one_of.name_policy = "one_of";
  one_of.name_attrs = {"displayname", "cn"};
  entity::AttributeMapping empty_policy = Mapping();
  empty_policy.name_policy = "";

  const Case cases[] = {
      {"union of both", Mapping(),
       {{"employeeID", {"ID-1"}}, {"mail", {"A@Ex.org"}}, {"givenName", {" Ivan "}}, {"sn", {"Petrov", "x"}},
        {"title", {"CTO"}}, {"description", {"Boss"}}},
       "id-1;a@ex.org;Ivan Petrov;CTO;active\n"},
      {"union with the surname only", Mapping(),
       {{"employeeid", {"g"}}, {"mail", {"a@ex.org"}}, {"sn", {"Petrov"}}, {"givenname", {"  "}}},
       "g;a@ex.org;Petrov;;active\n"},
      {"one_of falls through to cn", one_of,
       {{"employeeid", {"g"}}, {"mail", {"a@ex.org"}}, {"cn", {"Common Name"}}, {"displayName", {}}},
       "g;a@ex.org;Common Name;;active\n"},
      {"empty policy joins like union", empty_policy,
       {{"mail", {"a@ex.org"}}, {"givenname", {"A"}}, {"sn", {"B"}}}, ";a@ex.org;A B;;active\n"},
      {"no user_id configured", no_id, {{"employeeid", {"g"}}, {"mail", {"a@ex.org"}}}, ";a@ex.org;;;active\n"},
      {"blank id attribute", Mapping(), {{"employeeid", {" "}}, {"mail", {"a@ex.org"}}},
       ";a@ex.org;;;active\n"},
      {"separators in name and position", Mapping(),
       {{"mail", {"a@ex.org"}}, {"givenname", {"Smith; John"}}, {"title", {"Dev;\nOps\r"}}},
       ";a@ex.org;Smith, John;Dev, Ops;active\n"},
      // What a terminal would act on never reaches a record: ESC, NUL, DEL,
      // C1 (CSI, U+009B, in UTF-8), each one space.
      {"control characters in name and position", Mapping(),
       {{"mail", {"a@ex.org"}}, {"givenname", {"ab\x1b[31mRED"}}, {"sn", {"N\0L"s}}, {"title", {"Dev\xc2\x9bOps\x7f!"}}},
       ";a@ex.org;ab [31mRED N L;Dev Ops !;active\n"},
  };
  for (const Case& c : cases) {
    Converter conv(c.mapping, UserStatus::kActive, {"ex.org"});
    entity::LDAPUser u = conv.convert(MakeEntry("CN=X,DC=Ex", c.attrs));
    auto line = conv.ToBytes(u);
    ASSERT_TRUE(line) << c.name << ": " << line.error().Message();
    EXPECT_EQ(*line, c.want_line) << c.name;
    // The DN is lower-cased like the id, so messages and comparisons see one spelling of it.
    EXPECT_EQ(u.DN(), "cn=x,dc=ex");
  }
}

// A FILETIME (100-ns intervals since 1601) of a moment given in seconds of
// the Unix epoch.
std::string FileTime(std::int64_t unix_seconds) {
  // 11644473600 is the number of seconds from 1601 to 1970, and one second holds 10000000
  // intervals of 100 ns. For the run start used below, 1781000000 + 11644473600 = 13425473600,
  // which gives 134254736000000000. That is far below the 64-bit limit, but the product needs
  // 64-bit arithmetic.
  return std::to_string((unix_seconds + 11644473600LL) * 10000000LL);
}

// Active Directory's account state: bits of userAccountControl and the
// expiry of accountExpires, read against the run's start.
TEST(ConverterTest, BitAndExpiryRules) {
  const std::int64_t start = 1781000000;  // the run's start: 2026-06-09 10:13:20 UTC
  struct Case {
    std::string name;
    void (*configure)(entity::AttributeMapping&);
    std::vector<provider::Attribute> attrs;
    bool skip;
    std::string status;  // "active" is the definition's default here
  };
  // The lambdas capture nothing, so they convert to the plain function pointer that
  // Case::configure holds. A capture would stop this from compiling.
  auto disabled = [](entity::AttributeMapping& m) {
    m.set_user_status_blocked_if_attr_has_bits = {{"useraccountcontrol", "2"}};
  };
  auto expired = [](entity::AttributeMapping& m) {
    m.set_user_status_blocked_if_attr_expired = {{"accountexpires", "filetime"}};
  };
  auto expired_generalized = [](entity::AttributeMapping& m) {
    m.set_user_status_deleted_if_attr_expired = {{"validuntil", "generalized"}};
  };
  // A bit rule fires when the value and the mask share a bit: 514 is 512 + 2 and 66082 is 65536 +
  // 512 + 32 + 2, so both hold 2, while 66048 is 65536 + 512 and does not. Bit 31 arrives signed:
  // -2147483136 is -2147483648 + 512, whose 32-bit pattern still has the top bit set. Expiry
  // includes the run's start itself, and 0 and the largest 64-bit value mean no expiry. A value
  // that cannot be parsed leaves the status alone. In GeneralizedTime the offset is subtracted, so
  // 11:13:19.5+0100 is 10:13:19.5Z.
  const Case cases[] = {
      {"514: disabled", disabled, {{"userAccountControl", {"514"}}}, false, "blocked"},
      {"66050: disabled, password never expires", disabled, {{"userAccountControl", {"66050"}}}, false, "blocked"},
      {"66082: disabled, no password needed", disabled, {{"userAccountControl", {"66082"}}}, false, "blocked"},
      {"512: enabled", disabled, {{"userAccountControl", {"512"}}}, false, "active"},
      {"66048: enabled", disabled, {{"userAccountControl", {"66048"}}}, false, "active"},
      {"the first value only", disabled, {{"userAccountControl", {"512", "514"}}}, false, "active"},
      {"not a number does not fire", disabled, {{"userAccountControl", {"0x202"}}}, false, "active"},
      {"bit 31 arrives as a negative number",
       [](auto& m) { m.set_user_status_blocked_if_attr_has_bits = {{"useraccountcontrol", "2147483648"}}; },
       {{"userAccountControl", {"-2147483136"}}}, false, "blocked"},
      {"any bit of the mask", [](auto& m) { m.skip_if_attr_has_bits = {{"useraccountcontrol", "4096"}}; },
       {{"userAccountControl", {"4096"}}}, true, "active"},
      {"expired a second ago", expired, {{"accountExpires", {FileTime(start - 1)}}}, false, "blocked"},
      {"expiring at the run's start", expired, {{"accountExpires", {FileTime(start)}}}, false, "blocked"},
      {"expiring a second later", expired, {{"accountExpires", {FileTime(start + 1)}}}, false, "active"},
      {"0 means never", expired, {{"accountExpires", {"0"}}}, false, "active"},
      {"the largest 64-bit value means never", expired, {{"accountExpires", {"9223372036854775807"}}}, false,
       "active"},
      {"a FILETIME of 1601", expired, {{"accountExpires", {"1"}}}, false, "blocked"},
      {"not a FILETIME does not fire", expired, {{"accountExpires", {"never"}}}, false, "active"},
      {"GeneralizedTime in the past", expired_generalized, {{"validUntil", {"20200101000000Z"}}}, false, "deleted"},
      {"GeneralizedTime with fraction and offset, past", expired_generalized,
       {{"validUntil", {"20260609111319.5+0100"}}}, false, "deleted"},  // 10:13:19.5Z, half a second before
      {"GeneralizedTime with offset, future", expired_generalized, {{"validUntil", {"202606090914-0100"}}}, false,
       "active"},  // 10:14Z
      {"GeneralizedTime at the run's start", expired_generalized, {{"validUntil", {"20260609101320Z"}}}, false,
       "deleted"},
      {"GeneralizedTime a tenth of a second later", expired_generalized, {{"validUntil", {"20260609101320,1Z"}}},
       false, "active"},
      {"GeneralizedTime, a day that does not exist", expired_generalized, {{"validUntil", {"20230229000000Z"}}},
       false, "active"},
      {"the bit rule after equality within blocked; active still wins",
       [](auto& m) {
         // Both rules fire on this entry: 514 holds bit 2, and a FILETIME of 1 is long past. The
         // result therefore shows precedence, not which rule matched.
         m.set_user_status_blocked_if_attr_has_bits = {{"useraccountcontrol", "2"}};
         m.set_user_status_active_if_attr_expired = {{"accountexpires", "filetime"}};
       },
       {{"userAccountControl", {"514"}}, {"accountExpires", {"1"}}}, false, "active"},
      {"deleted by bits, blocked by expiry: blocked wins",
       [](auto& m) {
         m.set_user_status_deleted_if_attr_has_bits = {{"useraccountcontrol", "2"}};
         m.set_user_status_blocked_if_attr_expired = {{"accountexpires", "filetime"}};
       },
       {{"userAccountControl", {"514"}}, {"accountExpires", {"1"}}}, false, "blocked"},
  };
  // Passing a fixed start keeps the one-second cases exact; with the real clock they would change
  // their result as time goes by.
  const auto run_start = std::chrono::system_clock::from_time_t(start);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entity::AttributeMapping m = Mapping();
    c.configure(m);
    Converter conv(m, UserStatus::kActive, {}, run_start);
    std::vector<provider::Attribute> attrs = c.attrs;
    // The cases list just the attributes their rules read, so the e-mail is added here to a copy,
    // as the case itself is const.
    attrs.push_back({"mail", {"u@ex.org"}});
    entity::LDAPUser u = conv.convert(MakeEntry("cn=u", attrs));
    EXPECT_EQ(u.Skip(), c.skip);
    auto line = conv.ToBytes(u);
    ASSERT_TRUE(line);
    // The leading ";" makes the check cover the whole last field, so a longer word that merely
    // ends in the status would not pass.
    EXPECT_TRUE(line->ends_with(";" + c.status + "\n")) << *line;
  }
}

// When several status rules fire, active beats blocked and blocked beats deleted. The default is
// deleted here, so a result of "active" or "blocked" can come only from a rule. Skipping is
// decided apart from the status.
TEST(ConverterTest, SkipAndStatusRules) {
  struct Case {
    std::string name;
    void (*configure)(entity::AttributeMapping&);
    std::vector<provider::Attribute> attrs;
    bool skip;
    std::string status;  // last field of the line; "deleted" is the definition's default here
  };
  // An equal rule fires if one of the values matches, as "computer" does in {"top", "computer"}. A
  // not-equal rule fires if the attribute is present and no value matches, so {"hr", "sales"}
  // fires against "it". A value of " " is trimmed away but leaves the attribute present, so
  // not-equal fires; with the attribute absent it does not.
  const Case cases[] = {
      {"skip when equal", [](auto& m) { m.skip_if_attr_equal = {{"objectclass", "computer"}}; },
       {{"objectClass", {"top", "computer"}}}, true, "deleted"},
      {"a directory value with capitals matches the lower-cased rule value",
       [](auto& m) { m.skip_if_attr_equal = {{"objectclass", "computer"}}; }, {{"objectclass", {"Computer"}}}, true,
       "deleted"},
      {"not-equal on an absent attribute does not fire",
       [](auto& m) { m.skip_if_attr_not_equal = {{"department", "it"}}; }, {}, false, "deleted"},
      {"not-equal on a present attribute without values fires",
       [](auto& m) { m.skip_if_attr_not_equal = {{"department", "it"}}; }, {{"department", {" "}}}, true, "deleted"},
      {"not-equal when no value matches", [](auto& m) { m.skip_if_attr_not_equal = {{"department", "it"}}; },
       {{"department", {"hr", "sales"}}}, true, "deleted"},
      {"blocked and active both fire: active wins",
       [](auto& m) {
         m.set_user_status_blocked_if_attr_equal = {{"useraccountcontrol", "514"}};
         m.set_user_status_active_if_attr_equal = {{"enabled", "yes"}};
       },
       {{"userAccountControl", {"514"}}, {"enabled", {"yes"}}}, false, "active"},
      {"deleted then blocked: blocked wins",
       [](auto& m) {
         // Both rules fire: x equals 1, and y is present with 2 instead of 1.
         m.set_user_status_deleted_if_attr_equal = {{"x", "1"}};
         m.set_user_status_blocked_if_attr_not_equal = {{"y", "1"}};
       },
       {{"x", {"1"}}, {"y", {"2"}}}, false, "blocked"},
      {"deleted alone", [](auto& m) { m.set_user_status_deleted_if_attr_not_equal = {{"state", "present"}}; },
       {{"state", {"gone"}}}, false, "deleted"},
      {"skipped user still gets a status",
       [](auto& m) {
         // One value triggers both rules, so a skip that ended the evaluation early would leave
         // the default "deleted" here.
         m.skip_if_attr_equal = {{"a", "1"}};
         m.set_user_status_blocked_if_attr_equal = {{"a", "1"}};
       },
       {{"a", {"1"}}}, true, "blocked"},
      {"no rule fires: the definition's default", [](auto& m) { m.set_user_status_blocked_if_attr_equal = {{"a", "1"}}; },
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

// Rule values are lower-cased when the configuration is read; the
// directory's values are compared lower-cased too, with the same Unicode
// mapping, so a rule written as the directory shows a value matches it.
TEST(ConverterTest, EqualityRulesIgnoreTheCaseOfTheDirectoryValue) {
  struct Case {
    const char* name;
    std::string rule_value;  // as the configuration holds it: lower case
    std::vector<std::string> values;
    bool equal;
  };
  // A single matching value is enough, so "inetOrgPerson" matches although "top" and "person" do
  // not. In the last case the simple mapping turns the capital sharp s into one small sharp s,
  // giving "straße"; only full case folding would make "ss" of it and match "strasse".
  const Case cases[] = {
      {"object class as slapd shows it", "inetorgperson", {"top", "person", "inetOrgPerson"}, true},
      {"a title with a capital", "analyst", {"Analyst"}, true},
      {"all capitals", "analyst", {"ANALYST"}, true},
      {"already lower case", "analyst", {"analyst"}, true},
      {"Cyrillic", "аналитик", {"АНАЛИТИК"}, true},
      {"another word", "analyst", {"Analysts"}, false},
      {"no case folding beyond the simple mapping", "strasse", {"STRAẞE"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs under both kinds of rule, which must give opposite answers because the
    // attribute is present.
    for (bool not_equal : {false, true}) {
      entity::AttributeMapping m = Mapping();
      (not_equal ? m.skip_if_attr_not_equal : m.skip_if_attr_equal) = {{"title", c.rule_value}};
      Converter conv(m, UserStatus::kActive, {});
      entity::LDAPUser u = conv.convert(MakeEntry("cn=u", {{"Title", c.values}, {"mail", {"u@ex.org"}}}));
      // The two flags differ exactly when the user must be skipped. For a matching value, true !=
      // false skips under the equal rule, and true != true does not under the not-equal rule.
      EXPECT_EQ(u.Skip(), c.equal != not_equal) << (not_equal ? "not-equal" : "equal");
    }
    // The status rules are checked as well, since a skip rule that ignores case does not prove
    // that a status rule does.
    entity::AttributeMapping m = Mapping();
    m.set_user_status_blocked_if_attr_equal = {{"title", c.rule_value}};
    Converter conv(m, UserStatus::kActive, {});
    entity::LDAPUser u = conv.convert(MakeEntry("cn=u", {{"title", c.values}, {"mail", {"u@ex.org"}}}));
    EXPECT_EQ(conv.StatusOf(u), c.equal ? UserStatus::kBlocked : UserStatus::kActive);
  }
}

// A user the run can neither send as it is nor leave out (the platform would
// delete it) stops the run; the reason names the field and its attribute.
TEST(ConverterTest, WhyAUserMustStopTheRun) {
  const std::string no_id = "attribute [employeeid], which user_id names, has no value";
  // Builds the expected text in full, so the comparison also fails if the reason quotes the
  // offending value or names another attribute.
  auto control = [](const char* field, const char* attribute) {
    return fmt::format("its {} (attribute [{}]) holds a control character (a line break, ESC, ...), which the "
                       "record line cannot carry",
                       field, attribute);
  };
  struct Case {
    const char* name;
    std::string user_id;  // the mapping's
    std::vector<provider::Attribute> attrs;
    std::string why;
  };
  // Blank values count as no value: " " and "\t" are both trimmed away, which gives the same
  // reason as a missing attribute. Trimming comes before the search for control characters, so
  // "\nE1\n" passes while a break inside the value does not. With no user_id configured, a missing
  // id is no reason to stop. "E\x1b" "1" is written in two pieces because a hex escape would
  // otherwise take the 1 as another digit.
  const Case cases[] = {
      {"id and e-mail as they should be", "employeeid", {{"employeeID", {"E1"}}, {"mail", {"u@ex.org"}}}, ""},
      {"no id attribute", "employeeid", {{"mail", {"u@ex.org"}}}, no_id},
      {"blank id values only", "employeeid", {{"employeeid", {" ", "\t"}}, {"mail", {"u@ex.org"}}}, no_id},
      {"no id configured, none read", "", {{"mail", {"u@ex.org"}}}, ""},
      {"ESC inside the id", "employeeid", {{"employeeid", {"E\x1b" "1"}}, {"mail", {"u@ex.org"}}},
       control("id", "employeeid")},
      {"line break inside the e-mail", "employeeid", {{"employeeid", {"E1"}}, {"mail", {"u\r\n@ex.org"}}},
       control("e-mail", "mail")},
      {"C1 control in the e-mail", "", {{"mail", {"u\xc2\x85@ex.org"}}}, control("e-mail", "mail")},
      {"line breaks around the id are trimmed", "employeeid", {{"employeeid", {"\nE1\n"}}, {"mail", {"u@ex.org"}}},
       ""},
      // Left out as before: ToBytes says why.
      {"\";\" in the id", "employeeid", {{"employeeid", {"a;b"}}, {"mail", {"u@ex.org"}}}, ""},
      {"an id that is not UTF-8", "employeeid", {{"employeeid", {"\xff"}}, {"mail", {"u@ex.org"}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    entity::AttributeMapping m = Mapping();
    m.user_id = c.user_id;
    Converter conv(m, UserStatus::kActive, {});
    // An empty string means the run may go on. It does not mean that the user can be written, as
    // the last two cases show.
    EXPECT_EQ(conv.WhyUnsendable(conv.convert(MakeEntry("cn=u", c.attrs))), c.why);
  }
}

// Names and positions have such characters replaced, but an id or e-mail holding one makes ToBytes
// fail. The s suffix keeps "a\0b" whole; without it the string would end at "a" and be accepted.
TEST(ConverterTest, IdOrEmailThatWouldBreakTheLineIsRefused) {
  Converter conv(Mapping(), UserStatus::kActive, {});
  // An id is a key: changed by a replacement it would name another account.
  for (const std::string& id : {"a;b"s, "a\nb"s, "a\rb"s, "a\x1b[0mb"s, "a\0b"s, "a\x7f"s, "a\xc2\x9b" "b"s}) {
    entity::LDAPUser u = conv.convert(MakeEntry("CN=Odd,DC=Ex", {{"employeeid", {id}}, {"mail", {"u@ex.org"}}}));
    auto line = conv.ToBytes(u);
    ASSERT_FALSE(line);
    // The error has to name the entry by its lower-cased DN, because the id itself cannot be used
    // to find it.
    EXPECT_NE(line.error().Message().find("cn=odd,dc=ex"), std::string::npos);
  }
  // This entry has no id attribute, and an empty id can be written, so the refusal can come only
  // from the ";" in the quoted part of the address.
  entity::LDAPUser quoted = conv.convert(MakeEntry("cn=q", {{"mail", {"\"a;b\"@ex.org"}}}));
  EXPECT_FALSE(quoted.ValidateEmail());  // a valid address the line still cannot carry
  EXPECT_FALSE(conv.ToBytes(quoted));
}

// Directory values as Active Directory sends them, with the text its tools
// show.
const std::string kGUIDBytes = "\x3b\x0a\x00\x00\x20\x0d\x0a\x3b\x3b\x0a\x09\x20\xff\xfe\x00\x80"s;
// The first three groups are read back to front and the last eight bytes in order: 3b 0a 00 00
// becomes 00000a3b, while 3b 0a near the middle stays 3b0a. The bytes include ";", line breaks and
// a NUL, so handling them as text would trim or split the value.
const std::string kGUIDText = "00000a3b-0d20-3b0a-3b0a-0920fffe0080";
// The s suffix is needed here too: the value holds NUL bytes, and a plain literal would be cut at
// the first of them.
const std::string kSIDBytes = "\x01\x02\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00\x20\x02\x00\x00"s;

TEST(ConverterTest, BinaryIdentifiersAsActiveDirectoryShowsThem) {
  struct Case {
    std::string name;
    void (*configure)(entity::AttributeMapping&);
    std::vector<provider::Attribute> attrs;
    std::string want_line;
  };
  // The bytes become text before any lower-casing. Sixteen "A" give 4141... and sixteen "a" give
  // 6161...; lowering the raw bytes first would make the two ids the same and merge two accounts.
  // The SID text is then treated like other text: lower-cased as an id, left as it is in the
  // position. In the last case the five bytes of "short" do no harm, because the later attribute
  // of the same name replaces them.
  const Case cases[] = {
      {"GUID as the id, separators and blanks in its bytes", [](auto& m) { m.user_id = "objectguid"; },
       {{"objectGUID", {kGUIDBytes}}}, kGUIDText + ";u@ex.org;;;active\n"},
      {"attribute name in any case", [](auto& m) { m.user_id = "objectguid"; },
       {{" OBJECTGUID ", {std::string(16, 'A')}}}, "41414141-4141-4141-4141-414141414141;u@ex.org;;;active\n"},
      {"bytes that lowered as text to the same id stay apart", [](auto& m) { m.user_id = "objectguid"; },
       {{"objectGuid", {std::string(16, 'a')}}}, "61616161-6161-6161-6161-616161616161;u@ex.org;;;active\n"},
      {"SID as the id, lower-cased as every id", [](auto& m) { m.user_id = "objectsid"; },
       {{"objectSid", {kSIDBytes}}}, "s-1-5-32-544;u@ex.org;;;active\n"},
      {"SID as the position keeps its case", [](auto& m) { m.position_attrs = {"objectsid"}; },
       {{"objectSID", {kSIDBytes}}}, ";u@ex.org;;S-1-5-32-544;active\n"},
      {"a rule compares the GUID text",
       [](auto& m) { m.set_user_status_blocked_if_attr_equal = {{"objectguid", "00000a3b-0d20-3b0a-3b0a-0920fffe0080"}}; },
       {{"objectGUID", {kGUIDBytes}}}, ";u@ex.org;;;blocked\n"},
      {"a later attribute of the same name replaces a bad one", [](auto& m) { m.user_id = "objectguid"; },
       {{"objectGUID", {"short"}}, {"objectguid", {kGUIDBytes}}}, kGUIDText + ";u@ex.org;;;active\n"},
  };
  for (const Case& c : cases) {
    entity::AttributeMapping m = Mapping();
    // Clears the base id so that a case which sets none expects an empty first field.
    m.user_id = "";
    c.configure(m);
    Converter conv(m, UserStatus::kActive, {});
    std::vector<provider::Attribute> attrs = c.attrs;
    attrs.push_back({"mail", {"u@ex.org"}});
    entity::LDAPUser u = conv.convert(MakeEntry("cn=u", attrs));
    EXPECT_EQ(u.Refusal(), "") << c.name;
    auto line = conv.ToBytes(u);
    ASSERT_TRUE(line) << c.name << ": " << line.error().Message();
    EXPECT_EQ(*line, c.want_line) << c.name;
  }
}

// What counts is whether the converter has to use the value. A malformed GUID or SID refuses the
// user as soon as a field or a rule reads it. Text that is not UTF-8 refuses the user when it
// would go into the record, but not when just a rule compares it.
TEST(ConverterTest, ValuesThatCannotBecomeRecordTextRefuseTheUser) {
  struct Case {
    std::string name;
    void (*configure)(entity::AttributeMapping&);
    std::vector<provider::Attribute> attrs;
    std::string refused_for;  // the attribute the error names; empty: the user is written
  };
  const std::string latin1 = "Caf\xe9 \xfc";  // the bytes of a Latin-1 text
  // An empty GUID is refused rather than dropped like an empty text value. The overlong case
  // spells "/" in two bytes, which UTF-8 forbids, and "\xc3" opens a sequence that has no second
  // byte. Where the bad text is not taken, the user is still written: one_of stops at "Anna"
  // before it reaches cn, and title gives "Dev" without using its second value.
  const Case cases[] = {
      {"GUID of 15 bytes", [](auto& m) { m.user_id = "objectguid"; },
       {{"objectGUID", {kGUIDBytes.substr(1)}}}, "objectguid"},
      {"GUID as text", [](auto& m) { m.user_id = "objectguid"; },
       {{"objectGUID", {kGUIDText}}}, "objectguid"},
      {"empty GUID", [](auto& m) { m.user_id = "objectguid"; }, {{"objectGUID", {""}}}, "objectguid"},
      {"SID one byte short", [](auto& m) { m.user_id = "objectsid"; },
       {{"objectSid", {kSIDBytes.substr(0, kSIDBytes.size() - 1)}}}, "objectsid"},
      {"bad SID read by a rule only",
       [](auto& m) { m.skip_if_attr_not_equal = {{"objectsid", "s-1-5-32-544"}}; }, {{"objectSid", {"\x01"}}},
       "objectsid"},
      {"bad GUID the mapping does not read", [](auto&) {}, {{"objectGUID", {"x"}}}, ""},
      {"id not UTF-8", [](auto&) {}, {{"employeeID", {latin1}}}, "employeeid"},
      {"e-mail not UTF-8", [](auto& m) { m.email = "othermailbox"; }, {{"otherMailbox", {"u\xff@ex.org"}}},
       "othermailbox"},
      {"second name of a union not UTF-8", [](auto&) {}, {{"givenName", {"Ivan"}}, {"sn", {latin1}}}, "sn"},
      {"position not UTF-8", [](auto&) {}, {{"title", {"\xc3"}}}, "title"},
      {"overlong encoding", [](auto&) {}, {{"title", {"\xc0\xaf"}}}, "title"},
      {"one_of takes a valid first value, the bad one unread",
       [](auto& m) {
         m.name_policy = "one_of";
         m.name_attrs = {"displayname", "cn"};
       },
       {{"displayName", {"Anna"}}, {"cn", {latin1}}}, ""},
      {"a second value is never taken", [](auto&) {}, {{"title", {"Dev", latin1}}}, ""},
      {"a rule attribute that is not UTF-8", [](auto& m) { m.skip_if_attr_equal = {{"department", "it"}}; },
       {{"department", {latin1}}}, ""},
      {"an unread attribute that is not UTF-8", [](auto&) {}, {{"jpegPhoto", {"\xff\xd8\xff\xe0"}}}, ""},
  };
  for (const Case& c : cases) {
    entity::AttributeMapping m = Mapping();
    c.configure(m);
    Converter conv(m, UserStatus::kActive, {});
    std::vector<provider::Attribute> attrs = c.attrs;
    attrs.push_back({"mail", {"u@ex.org"}});
    entity::LDAPUser u = conv.convert(MakeEntry("CN=Odd,DC=Ex", attrs));
    auto line = conv.ToBytes(u);
    // These cases must succeed, and the checks below read line.error(), which exists only after a
    // failure.
    if (c.refused_for.empty()) {
      EXPECT_TRUE(line) << c.name << ": " << line.error().Message();
      continue;
    }
    ASSERT_FALSE(line) << c.name;
    const std::string& message = line.error().Message();
    // convert already stores the reason in the user, and ToBytes hands back the same text.
    EXPECT_EQ(message, u.Refusal()) << c.name;
    EXPECT_NE(message.find("user [cn=odd,dc=ex]"), std::string::npos) << c.name << ": " << message;
    EXPECT_NE(message.find("attribute [" + c.refused_for + "]"), std::string::npos) << c.name << ": " << message;
    // The message has to stay printable text even when the value that caused it is not.
    EXPECT_TRUE(util::IsValidUTF8(message)) << c.name;
    for (const provider::Attribute& a : c.attrs) {
      for (const std::string& v : a.values) {
        // Values of one byte or none are passed over: find("") matches in any text, and a letter
        // such as "x" could occur in the message by chance.
        if (v.size() > 1) {
          EXPECT_EQ(message.find(v), std::string::npos) << c.name << ": the value is in the text";
        }
      }
    }
  }
}

TEST(ConverterTest, AllowDomain) {
  Converter conv(Mapping(), UserStatus::kActive, {"ex.org", "пример.рф"});
  struct Case {
    std::string email;
    bool allowed;
  };
  // The domain must match a listed one as a whole, so "sub.ex.org" does not pass for "ex.org", and
  // neither does an address with a second "@". Case is ignored beyond ASCII too, which lets
  // "ПРИМЕР.РФ" match "пример.рф".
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
  EXPECT_TRUE(conv.ConvertEntries({}).empty());
  // Entries without attributes still give one user each, in the order of the input, so bad or
  // empty users are left for later steps to judge.
  auto two = conv.ConvertEntries({MakeEntry("cn=a", {}), MakeEntry("cn=b", {})});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].DN(), "cn=b");
}

}  // namespace
}  // namespace krel::core
