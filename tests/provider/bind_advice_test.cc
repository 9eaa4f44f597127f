/*
 * Checks the advice that BindAdvice derives from an LDAP result code, the server's diagnostic text
 * and whether the connection is encrypted. One table drives the test: each row is passed to
 * BindAdvice, and the answer must contain the expected words or, where none are given, be empty.
 * The rows cover both the results that earn advice and near misses that must stay silent.
 */
#include "provider/bind_advice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ldap.h>

namespace krel::provider {
namespace {

using ::testing::HasSubstr;

// Active Directory's diagnostic message for result 49, with the data code.
std::string ADInvalidCredentials(const std::string& data) {
  // The code stands between "data " and the next comma, which is where the advice has to find it.
  return "80090308: LdapErr: DSID-0C09041C, comment: AcceptSecurityContext error, data " + data + ", v4563";
}

TEST(BindAdviceTest, NamesTheReasonAnAdministratorActsOn) {
  struct Case {
    int code;
    std::string diagnostic;
    bool encrypted;
    std::string want;  // empty: nothing to add
  };
  // Rows differ in one input at a time where that matters. Two different texts for
  // LDAP_STRONG_AUTH_REQUIRED get the same advice, "52E" is reported as 52e, and data 533 gives
  // "the account is disabled" for LDAP_INVALID_CREDENTIALS but nothing for
  // LDAP_INSUFFICIENT_ACCESS.
  const Case cases[] = {
      {LDAP_STRONG_AUTH_REQUIRED,
       "00002028: LdapErr: DSID-0C090259, comment: The server requires binds to turn on integrity checking", false,
       "requires an encrypted connection for this bind: set `ldaps: true` or `switch_to_tls: true`"},
      {LDAP_STRONG_AUTH_REQUIRED, "BindSimple: Transport encryption required.", false, "encrypted connection"},
      // Already encrypted: the server wants something TLS cannot give.
      {LDAP_STRONG_AUTH_REQUIRED, "", true, ""},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("525"), true, "the user of user_dn does not exist (Active Directory data 525)"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("52e"), true, "the password is wrong"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("52E"), true, "the password is wrong (Active Directory data 52e)"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("530"), true, "may not log on at this time"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("531"), true, "may not log on from this computer"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("532"), true, "password has expired"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("533"), true, "the account is disabled"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("701"), true, "the account has expired"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("773"), true, "password must be changed"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("775"), true, "the account is locked out"},
      {LDAP_INVALID_CREDENTIALS, ADInvalidCredentials("52f"), true, ""},  // a code we have no words for
      {LDAP_INVALID_CREDENTIALS, "", false, ""},                          // OpenLDAP says nothing more
      {LDAP_INSUFFICIENT_ACCESS, ADInvalidCredentials("533"), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    const std::string advice = BindAdvice(c.code, c.diagnostic, c.encrypted);
    // Silence needs an exact comparison: HasSubstr("") matches any string, so unwanted advice
    // would pass.
    if (c.want.empty()) {
      EXPECT_EQ(advice, "");
    } else {
      EXPECT_THAT(advice, HasSubstr(c.want));
    }
  }
}

}  // namespace
}  // namespace krel::provider
