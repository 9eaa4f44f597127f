#include <gtest/gtest.h>

#include "config/general.h"
#include "config_text.h"
#include "support/temp_dir.h"

namespace krel::config {
namespace {

using krel::testing::TempDir;

TEST(GetLDAPCredentialsTest, CopiesTheSectionAsWrittenWithTheInlinePasswordUntrimmed) {
  const General g = testing::ParseConfig(R"y(
ldap:
  url: " dc1.pelloran.local "
  port: 636
  ldaps: true
  switch_to_tls: true
  switch_to_tls_skip_verify: true
  unauthenticated_bind: true
  user_dn: "CN=Reader, OU=Service "
  password: "  pass word  "
  base_dn: " DC=pelloran,DC=local"
)y");
  base::Result<LDAPCredentials> got = g.GetLDAPCredentials();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->URL, " dc1.pelloran.local ");
  EXPECT_EQ(got->Port, 636);
  EXPECT_TRUE(got->LDAPS);
  EXPECT_TRUE(got->SwitchToTLS);
  EXPECT_TRUE(got->SwitchToTLSSkipVerify);
  EXPECT_TRUE(got->UnauthenticatedBind);
  EXPECT_EQ(got->UserDN, "CN=Reader, OU=Service ");
  EXPECT_EQ(got->Password, "  pass word  ");
  EXPECT_EQ(got->BaseDN, " DC=pelloran,DC=local");
}

TEST(GetLDAPCredentialsTest, EmptySectionIsAccepted) {
  base::Result<LDAPCredentials> got = General{}.GetLDAPCredentials();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->URL, "");
  EXPECT_EQ(got->Port, 0);
  EXPECT_FALSE(got->LDAPS);
  EXPECT_EQ(got->Password, "");
}

TEST(GetLDAPCredentialsTest, PasswordFileIsTrimmedAndWinsOverInlinePassword) {
  struct Case {
    std::string content;
    std::string want;
  };
  const Case cases[] = {
      {"s3cret-pass\n", "s3cret-pass"},
      {"\r\n\t p@ss word\u00A0\r\n", "p@ss word"},
      {"", ""},
      {"line one\nline two\n", "line one\nline two"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    General g;
    g.LDAP.Password = "inline-password";
    g.LDAP.PasswordFile = dir.Write("password", c.content, 0600);
    base::Result<LDAPCredentials> got = g.GetLDAPCredentials();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->Password, c.want);
  }
}

TEST(GetLDAPCredentialsTest, UnreadablePasswordFileGivesTheSystemReasonAndNoSecret) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {dir.File("absent"), "open " + dir.File("absent") + ": No such file or directory"},
      {dir.path().string(), "read " + dir.path().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    General g;
    g.LDAP.Password = "inline-Pa55word";
    g.LDAP.PasswordFile = c.path;
    base::Result<LDAPCredentials> got = g.GetLDAPCredentials();
    ASSERT_FALSE(got);
    EXPECT_EQ(
        got.error().Message(),
        "congig.GetLDAPCredentials: problem in ldap configuration: download user password file: " + c.want);
    testing::ExpectNoPieceOf(got.error().Message(), g.LDAP.Password);
  }
}

}  // namespace
}  // namespace krel::config
