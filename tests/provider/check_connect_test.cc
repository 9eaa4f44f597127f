/*
 * Runs CheckConnect against a slapd started for each test and checks both what it returns and what
 * it logs. The first test asks for different numbers of entries and compares how many come back,
 * and which come first, with what the directory holds. The second makes the connection fail, then
 * the search, and expects the returned error's text in the log under the step that failed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "provider/ldap.h"
#include "support/log_capture.h"
#include "support/slapd_fixture.h"

namespace krel::provider {
namespace {

using ::testing::HasSubstr;
using testing::SlapdFixture;

// The base holds the fixture's own objects followed by 150 users, so the
// search spans two pages.
TEST(CheckConnect, ReturnsTheFirstObjectsUnderTheBase) {
  SlapdFixture slapd;
  slapd.AddUsers(1, 150);
  ASSERT_EQ(slapd.Start(), "");
  const std::size_t all = SlapdFixture::kBaseObjects + 150;
  const LDAPProvider reader(slapd.Credentials());

  struct Case {
    std::size_t count;
    std::size_t want;
  };
  // The last case asks for 50 more than exist and must get all of them, not an error; 120 stops
  // partway through the users.
  for (const Case& tc : {Case{0, 0}, Case{3, 3}, Case{120, 120}, Case{all + 50, all}}) {
    SCOPED_TRACE(tc.count);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto entries = reader.CheckConnect(ctx, tc.count);
    ASSERT_TRUE(entries.has_value()) << entries.error().Message();
    ASSERT_EQ(entries->size(), tc.want);
    // With a count of 0 the result is empty, so indexing it would be out of bounds.
    if (tc.want >= 3) {
      EXPECT_EQ((*entries)[0].DN(), SlapdFixture::kBaseDN);
      EXPECT_EQ((*entries)[1].DN(), SlapdFixture::kUsersDN);
      EXPECT_EQ((*entries)[2].DN(), SlapdFixture::kReaderDN);
      EXPECT_FALSE((*entries)[0].Attributes().empty());
    }
    cancel();
  }
}

TEST(CheckConnect, ReportsConnectionAndSearchFailures) {
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  testing::LogCapture logs;
  auto [ctx, cancel] = base::WithCancel(base::Background());

  config::LDAPCredentials creds = slapd.Credentials();
  creds.password = "wrong";
  auto refused = LDAPProvider(creds).CheckConnect(ctx, 5);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(logs.Text(),
              HasSubstr("LDAPProvider.CheckConnect.connect.NESTED: " + refused.error().Message()));

  // Starting again from the fixture's credentials restores the right password, so this time the
  // connection succeeds and the search fails.
  creds = slapd.Credentials();
  creds.base_dn = "ou=absent,dc=pelloran,dc=local";
  auto missing = LDAPProvider(creds).CheckConnect(ctx, 5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Message(), HasSubstr("No such object"));
  EXPECT_THAT(logs.Text(),
              HasSubstr("LDAPProvider.CheckConnect.pipePack.NESTED: " + missing.error().Message()));
  cancel();
}

}  // namespace
}  // namespace krel::provider
