/*
 * Checks how the ldap section of a General becomes LDAPCredentials through GetLDAPCredentials. The
 * first test parses YAML text; the others start from a default General and set its fields
 * directly, so the parser plays no part in them. A password file, when named, decides the
 * password: its trimmed content replaces the inline one, and a failed read fails the whole call.
 */
#include <gtest/gtest.h>

#include "config/general.h"
#include "config_text.h"
#include "support/temp_dir.h"

namespace krel::config {
namespace {

using krel::testing::TempDir;

TEST(GetLDAPCredentialsTest, CopiesTheSectionAsWrittenWithTheInlinePasswordUntrimmed) {
  // The YAML quotes keep the outer blanks through parsing, so a trim in GetLDAPCredentials would
  // show here.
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
  EXPECT_EQ(got->url, " dc1.pelloran.local ");
  EXPECT_EQ(got->port, 636);
  EXPECT_TRUE(got->ldaps);
  EXPECT_TRUE(got->switch_to_tls);
  EXPECT_TRUE(got->switch_to_tls_skip_verify);
  EXPECT_TRUE(got->unauthenticated_bind);
  EXPECT_EQ(got->user_dn, "CN=Reader, OU=Service ");
  EXPECT_EQ(got->password, "  pass word  ");
  EXPECT_EQ(got->base_dn, " DC=pelloran,DC=local");
}

TEST(GetLDAPCredentialsTest, EmptySectionIsAccepted) {
  base::Result<LDAPCredentials> got = General{}.GetLDAPCredentials();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->url, "");
  EXPECT_EQ(got->port, 0);
  EXPECT_FALSE(got->ldaps);
  EXPECT_EQ(got->password, "");
}

TEST(GetLDAPCredentialsTest, PasswordFileIsTrimmedAndWinsOverInlinePassword) {
  struct Case {
    std::string content;
    std::string want;
  };
  // Trimming covers the no-break space U+00A0 as well as ASCII blanks, but a line break between
  // two lines stays. An empty file gives an empty password, with no fall back to the inline one.
  const Case cases[] = {
      {"s3cret-pass\n", "s3cret-pass"},
      {"\r\n\t p@ss word\u00A0\r\n", "p@ss word"},
      {"", ""},
      {"line one\nline two\n", "line one\nline two"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    General g;
    g.ldap.password = "inline-password";
    g.ldap.password_file = dir.Write("password", c.content, 0600);
    base::Result<LDAPCredentials> got = g.GetLDAPCredentials();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->password, c.want);
  }
}

TEST(GetLDAPCredentialsTest, UnreadablePasswordFileGivesTheSystemReasonAndNoSecret) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string want;
  };
  // The absent path fails at open. A directory can be opened for reading, so there the failure
  // comes from the read.
  const Case cases[] = {
      {dir.File("absent"), "open " + dir.File("absent") + ": No such file or directory"},
      {dir.path().string(), "read " + dir.path().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    General g;
    g.ldap.password = "inline-Pa55word";
    g.ldap.password_file = c.path;
    base::Result<LDAPCredentials> got = g.GetLDAPCredentials();
    ASSERT_FALSE(got);
    EXPECT_EQ(
        got.error().Message(),
        "congig.GetLDAPCredentials: problem in ldap configuration: download user password file: " + c.want);
    // The inline password is set so that a message quoting it, even in part, would be caught.
    testing::ExpectNoPieceOf(got.error().Message(), g.ldap.password);
  }
}

}  // namespace
}  // namespace krel::config
