/*
 * Runs IsValidEmail over a table of accepted and refused addresses and names the address when the
 * verdict differs.
 */
#include "util/email.h"

#include <gtest/gtest.h>

namespace krel::util {
namespace {

TEST(EmailTest, Grammar) {
  struct Case {
    std::string address;
    bool valid;
  };
  // The part before the @ is either atoms joined by single dots or a quoted string, which may hold
  // blanks and an @. A backslash in quotes escapes the next character, so in "bad\"@example.org
  // the second quote does not close the string. The domain needs at least two labels or an address
  // in brackets.
  const Case cases[] = {
      {"user@example.org", true},
      {"first.last+tag@mail.example.co.uk", true},
      {"o'brien@example.org", true},
      {"a!#$%&'*+-/=?^_`{|}~@example.org", true},
      {"\"john doe\"@example.org", true},
      {"\"a@b\"@example.org", true},
      {"\"quote\\\"inside\"@example.org", true},
      {"user@[192.0.2.1]", true},
      {"user@[IPv6:2001:db8::1]", true},
      {"user@x1.io", true},
      {"", false},
      {"plainaddress", false},
      {"@example.org", false},
      {"user@", false},
      {"user@@example.org", false},
      {"a@b@example.org", false},
      {".user@example.org", false},
      {"user.@example.org", false},
      {"us..er@example.org", false},
      {"user@localhost", false},
      {"user@-example.org", false},
      {"user@example-.org", false},
      {"user@exa_mple.org", false},
      {"user@example..org", false},
      {"user@example.org.", false},
      {"us er@example.org", false},
      {"\"unterminated@example.org", false},
      {"\"bad\\\"@example.org", false},
      {"user@[300.0.0.1]", false},
      {"user@[IPv6:zz::1]", false},
      {"пользователь@example.org", false},
      {"user@пример.рф", false},
      {"us\u00e9r@example.org", false},
      {"user@example.org\n", false},
      {std::string(65, 'a') + "@example.org", false},
      {std::string(64, 'a') + "@example.org", true},
      {"a@" + std::string(64, 'b') + ".org", false},
  };
  // The last rows probe lengths: 64 characters before the @ pass and 65 fail, while a domain label
  // of 64 is already too long.
  for (const Case& c : cases) EXPECT_EQ(IsValidEmail(c.address), c.valid) << c.address;
}

}  // namespace
}  // namespace krel::util
