/*
 * Fills `LDAPUser` through its setters and reads the values back, to pin down what is normalised
 * on the way in and how the e-mail address is split and checked. DN, ID and e-mail are trimmed and
 * lower-cased, while name and position are only trimmed. `Domain` and `ValidateEmail` both work
 * from the stored address but judge it separately.
 */
#include "entity/ldap_user.h"

#include <gtest/gtest.h>

namespace krel::entity {
namespace {

TEST(LDAPUserTest, SettersNormalise) {
  LDAPUser u;
  EXPECT_FALSE(u.HasStatus() || u.Skip());
  // The Cyrillic letters must be lowered too, so an ASCII-only conversion would fail here.
  u.SetDN("  CN=Иван Петров,OU=Users,DC=Pelloran,DC=Local ");
  u.SetID("  ABC-123 ");
  // The leading no-break space counts as white space, though it is two bytes in UTF-8.
  u.SetEmail("\u00a0Ivan.Petrov@Pelloran.LOCAL\t");
  u.SetName("  Ivan  Petrov ");
  u.SetPosition("\tHead of IT\n");
  u.SetStatus(UserStatus::kBlocked);
  u.SetSkip();
  EXPECT_EQ(u.DN(), "cn=иван петров,ou=users,dc=pelloran,dc=local");
  EXPECT_EQ(u.ID(), "abc-123");
  EXPECT_EQ(u.Email(), "ivan.petrov@pelloran.local");
  EXPECT_EQ(u.Domain(), "pelloran.local");
  EXPECT_EQ(u.Name(), "Ivan  Petrov");
  EXPECT_EQ(u.Position(), "Head of IT");
  EXPECT_EQ(u.Status(), UserStatus::kBlocked);
  EXPECT_TRUE(u.HasStatus() && u.Skip());

  LDAPUser empty_id;
  empty_id.SetID("   ");
  EXPECT_EQ(empty_id.ID(), "");
}

// The texts share one string: a field set again, in any order and past the
// room reserved, reads its last value, and a copy or a move reads the same.
TEST(LDAPUserTest, FieldsSetAgainAndCopiesReadTheirOwnTexts) {
  LDAPUser u;
  // Eight bytes is less than the texts below need, so the shared string has to grow while fields
  // are already set.
  u.Reserve(8);
  u.SetName(" First Name That Is Long ");
  u.SetEmail("A@Ex.org");
  u.SetDN("CN=A Long Distinguished Name,OU=Users,DC=Ex");
  u.SetName("Second");
  u.SetID(" ID-7 ");
  // The copy is made before the move, and `u` is not read afterwards.
  const LDAPUser copy = u;
  const LDAPUser moved = std::move(u);
  for (const LDAPUser* user : {&copy, &moved}) {
    EXPECT_EQ(user->DN(), "cn=a long distinguished name,ou=users,dc=ex");
    EXPECT_EQ(user->ID(), "id-7");
    EXPECT_EQ(user->Email(), "a@ex.org");
    EXPECT_EQ(user->Name(), "Second");
    EXPECT_EQ(user->Position(), "");
  }
}

TEST(LDAPUserTest, DomainAndValidation) {
  struct Case {
    std::string email;
    std::string domain;
    std::string error;  // empty: valid
  };
  // A domain is given only when the address holds exactly one @. So `@example.org` has a domain
  // but is not valid, while the quoted `"a@b"@example.org` is valid but has none. Letters outside
  // ASCII before the @ make an address invalid.
  const Case cases[] = {
      {"user@example.org", "example.org", ""},
      {"", "", "email empty"},
      {"user", "", "email [user] is not a valid e-mail address"},
      {"a@b@example.org", "", "email [a@b@example.org] is not a valid e-mail address"},
      {"user@", "", "email [user@] is not a valid e-mail address"},
      {"@example.org", "example.org", "email [@example.org] is not a valid e-mail address"},
      {"пётр@example.org", "example.org", "email [пётр@example.org] is not a valid e-mail address"},
      {"\"a@b\"@example.org", "", ""},
  };
  for (const Case& c : cases) {
    LDAPUser u;
    u.SetEmail(c.email);
    EXPECT_EQ(u.Domain(), c.domain) << c.email;
    EXPECT_EQ(u.ValidateEmail().Message(), c.error) << c.email;
  }
}

}  // namespace
}  // namespace krel::entity
