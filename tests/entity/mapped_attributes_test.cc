/*
 * Builds an `AttributeMapping` by hand and checks the list of LDAP attributes derived from it,
 * each with the configuration keys that mention it. Both the full list and the plain names are
 * compared as vectors, so order counts as well as content.
 */
#include "entity/mapped_attributes.h"

#include <gtest/gtest.h>

namespace krel::entity {

// GoogleTest finds this by argument-dependent lookup, which does not look into an unnamed
// namespace, so it must stay outside the one below.
void PrintTo(const MappedAttribute& a, std::ostream* os) {
  *os << a.name << " <-";
  for (const std::string& k : a.keys) *os << " " << k;
}

namespace {

// The attributes a search asks for: every field and rule of the mapping,
// operational ones included, each once; nothing for an id not configured.
TEST(MappedAttributesTest, EveryFieldAndRuleOnceWithTheKeysThatNameIt) {
  AttributeMapping m;
  m.user_id = "entryuuid";
  m.email = "mail";
  // `givenname` appears twice in one field and must give its key once; `sn` is in two fields and
  // must list both.
  m.name_attrs = {"givenname", "sn", "givenname"};
  m.position_attrs = {"title", "sn"};
  m.skip_if_attr_equal = {{"objectclass", "computer"}};
  m.skip_if_attr_not_equal = {{"objectclass", "person"}};
  m.skip_if_attr_expired = {{"accountexpires", "filetime"}};
  m.set_user_status_blocked_if_attr_equal = {{"nsaccountlock", "true"}};
  m.set_user_status_blocked_if_attr_has_bits = {{"msds-user-account-control-computed", "16"}};
  m.set_user_status_deleted_if_attr_not_equal = {{"modifytimestamp", "x"}};
  m.set_user_status_active_if_attr_expired = {{"mail", "generalized"}};
  // Sorted by attribute name. The keys keep the function's own order, not that of the assignments
  // above: `objectclass` lists the not-equal rule first. The values a rule compares with, such as
  // `computer`, do not appear.
  const std::vector<MappedAttribute> want = {
      {"accountexpires", {"skip_if_attr_expired"}},
      {"entryuuid", {"user_id"}},
      {"givenname", {"name_attrs"}},
      {"mail", {"email", "set_user_status_active_if_attr_expired"}},
      {"modifytimestamp", {"set_user_status_deleted_if_attr_not_equal"}},
      {"msds-user-account-control-computed", {"set_user_status_blocked_if_attr_has_bits"}},
      {"nsaccountlock", {"set_user_status_blocked_if_attr_equal"}},
      {"objectclass", {"skip_if_attr_not_equal", "skip_if_attr_equal"}},
      {"sn", {"name_attrs", "position_attrs"}},
      {"title", {"position_attrs"}},
  };
  EXPECT_EQ(MappedAttributes(m), want);
  EXPECT_EQ(MappedAttributeNames(m),
            (std::vector<std::string>{"accountexpires", "entryuuid", "givenname", "mail", "modifytimestamp",
                                      "msds-user-account-control-computed", "nsaccountlock", "objectclass", "sn",
                                      "title"}));

  // The unset `user_id` must not turn into an empty attribute name in the request.
  AttributeMapping no_id;
  no_id.email = "mail";
  EXPECT_EQ(MappedAttributeNames(no_id), std::vector<std::string>{"mail"});
}

}  // namespace
}  // namespace krel::entity
