/*
 * Checks the generation of test users at two levels: single entries built from a seeded random
 * source, and whole runs against a real slapd. Runs go through CreateTestUsersWith, which gets its
 * directory connection from a factory, so a test can watch whether it is called or hand it bad
 * credentials. Results are judged by the returned error, the captured log and a fresh search of
 * the directory. Runs are refused until dev mode is set, so each test that expects work to be done
 * sets it first.
 */
#include "task/test_users.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <sys/resource.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "config/general.h"
#include "provider/ldap.h"
#include "support/log_capture.h"
#include "support/slapd_fixture.h"
#include "support/eventually.h"

namespace krel::task {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::SlapdFixture;

// Reads the users back over a connection of its own, page by page. Since it returns a value it
// can't use ASSERT; an error is recorded with ADD_FAILURE and the entries read so far are
// returned.
std::vector<provider::Entry> usersIn(const SlapdFixture& slapd) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto conn = provider::LDAPProvider(slapd.Credentials()).Conn(ctx);
  std::vector<provider::Entry> all;
  if (!conn) {
    ADD_FAILURE() << conn.error().Message();
    return all;
  }
  provider::SearchRequest req;
  req.base_dn = SlapdFixture::kUsersDN;
  // One level covers the direct children only, so the users container itself is not counted.
  req.scope = LDAP_SCOPE_ONELEVEL;
  req.filter = "(objectClass=posixAccount)";
  req.page_size = 1000;
  for (;;) {
    auto page = (*conn)->Search(ctx, req);
    if (!page) {
      ADD_FAILURE() << page.error().Message();
      break;
    }
    for (auto& e : page->entries) all.push_back(std::move(e));
    // An empty cookie marks the last page; otherwise it goes into the next request, which
    // continues from there. Without it the first page would be read again and again.
    if (page->cookie.empty()) break;
    req.cookie = page->cookie;
  }
  cancel();
  return all;
}

// Copies names and values into strings, so the map does not depend on the entry's lifetime. If a
// name occurred twice, the later values would replace the earlier ones.
std::map<std::string, std::vector<std::string>> attrs(const provider::Entry& e) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& a : e.Attributes()) out[std::string(a.name)].assign(a.values.begin(), a.values.end());
  return out;
}

// The credentials are captured by copy, so the factory stays valid after the caller's object is
// gone.
ProviderFactory factory(const config::LDAPCredentials& creds) {
  return [creds]() -> base::Result<provider::LDAPProvider> { return provider::LDAPProvider(creds); };
}

// Must run before dev mode is set. No test here turns it off again, so this one stands ahead of
// those that call SetDevMode.
TEST(GenerateTestUsers, RefusesOutsideDevModeWithoutContactingTheDirectory) {
  testing::LogCapture logs;
  bool asked = false;
  base::Error err = CreateTestUsersWith(
      base::Background(),
      [&]() -> base::Result<provider::LDAPProvider> {
        asked = true;
        return base::Fail(base::Error::New("must not be called"));
      },
      10, "example.org");
  EXPECT_TRUE(err.Is(ErrOnlyDevMode()));
  EXPECT_FALSE(asked);
  EXPECT_THAT(logs.Text(), HasSubstr("generateTestUsers: limitation of work: only in dev mode"));
}

TEST(GenerateTestUsers, EntryCarriesTheExactAttributes) {
  // A fixed seed makes the drawn numbers the same in every run.
  std::mt19937_64 rng(1);
  for (int i = 0; i < 200; ++i) {
    TestUserEntry e = MakeTestUserEntry(7, 1000, "example.org", rng);
    ASSERT_EQ(e.DN, "cn=ID_Name7Surname7@example.org,ou=users,dc=pelloran,dc=local");
    std::vector<std::string> names;
    for (const auto& a : e.attributes) names.push_back(a.name);
    // ElementsAre checks order and count as well as names, so an added or moved attribute fails
    // here.
    ASSERT_THAT(names, ElementsAre("objectClass", "uid", "mail", "givenName", "title", "sn", "uidNumber",
                                   "gidNumber", "homeDirectory"));
    auto m = attrs(provider::Entry{e.DN, e.attributes});
    EXPECT_THAT(m["objectClass"], ElementsAre("inetOrgPerson", "posixAccount", "shadowAccount"));
    EXPECT_THAT(m["uid"], ElementsAre("Name7Surname7@example.org"));
    EXPECT_THAT(m["mail"], ElementsAre("Name7Surname7@example.org"));
    EXPECT_THAT(m["givenName"], ElementsAre("Surname7 Name7"));
    EXPECT_THAT(m["title"], ElementsAre("titTLe 7tITLe"));
    EXPECT_THAT(m["sn"], ElementsAre("Name7Surname7@example.org"));
    EXPECT_THAT(m["homeDirectory"], ElementsAre("/home/Name7Surname7@example.org"));
    for (const char* number : {"uidNumber", "gidNumber"}) {
      unsigned long v = std::stoul(m[number].at(0));
      // With a limit of 1000 the numbers must lie from the limit to twice the limit minus one,
      // 1000 to 1999.
      EXPECT_GE(v, 1000u);
      EXPECT_LE(v, 1999u);
    }
  }
  // The largest limit: numbers pass 32 bits instead of wrapping around.
  TestUserEntry big = MakeTestUserEntry(1, 4294967295u, "d", rng);
  // 4294967295 is the largest unsigned 32-bit value; adding even 1 in 32 bits would give 0, far
  // below this bound.
  EXPECT_GE(std::stoull(attrs(provider::Entry{big.DN, big.attributes})["uidNumber"].at(0)), 4294967295ull);
}

TEST(GenerateTestUsers, CreatesEveryNumberOnceAndSecondRunOnlyLogsFailures) {
  config::SetDevMode();
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");

  {
    testing::LogCapture logs;
    ASSERT_FALSE(
        CreateTestUsersWith(base::Background(), factory(slapd.Credentials()), 250, "@example.org"));
    EXPECT_THAT(logs.Text(), HasSubstr("generateTestUsers: Generation test users is completed"));
    EXPECT_THAT(logs.Text(), Not(HasSubstr("Failed to create user")));
  }
  std::vector<provider::Entry> users = usersIn(slapd);
  ASSERT_EQ(users.size(), 250u);
  std::set<std::string> mails;
  for (const auto& u : users) {
    auto m = attrs(u);
    mails.insert(m["mail"].at(0));
    EXPECT_EQ(u.DN(), "cn=ID_" + m["mail"].at(0) + ",ou=users,dc=pelloran,dc=local");
    EXPECT_THAT(m["mail"].at(0), ::testing::EndsWith("@example.org"));
    EXPECT_THAT(m["mail"].at(0), Not(HasSubstr("@@")));
  }
  // With exactly 250 entries found, finding all 250 expected addresses also proves that none was
  // created twice.
  for (int n = 1; n <= 250; ++n)
    EXPECT_TRUE(mails.count(fmt::format("Name{0}Surname{0}@example.org", n))) << n;

  // Same users again, domain without "@": every add fails, the run succeeds.
  testing::LogCapture logs;
  ASSERT_FALSE(CreateTestUsersWith(base::Background(), factory(slapd.Credentials()), 250, "example.org"));
  std::map<int, std::string> failed;
  for (const std::string& line : logs.Lines()) {
    auto at = line.find("generateTestUsers.NESTED: Failed to create user Name");
    if (at == std::string::npos) continue;
    std::string rest =
        line.substr(at + std::string_view("generateTestUsers.NESTED: Failed to create user Name").size());
    // stoi stops at the first non-digit, so "17: LDAP Result Code 68" is filed under 17.
    failed[std::stoi(rest)] = rest;
  }
  // Each worker reads its own result: a success reported for an existing
  // entry would mean results crossed between concurrent requests.
  for (int n = 1; n <= 250; ++n) EXPECT_TRUE(failed.count(n)) << "no failure logged for Name" << n;
  // Together with the loop above, this rules out a failure logged for a number outside 1 to 250.
  EXPECT_EQ(failed.size(), 250u);
  // LDAP result code 68 means that the entry already exists.
  EXPECT_THAT(logs.Text(), HasSubstr("Failed to create user Name17: LDAP Result Code 68"));
  EXPECT_THAT(logs.Text(), HasSubstr("Generation test users is completed"));
  EXPECT_EQ(usersIn(slapd).size(), 250u);
}

TEST(GenerateTestUsers, ZeroLimitBindsAndCreatesNothing) {
  config::SetDevMode();
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  testing::LogCapture logs;
  ASSERT_FALSE(CreateTestUsersWith(base::Background(), factory(slapd.Credentials()), 0, "example.org"));
  // The connection is made even when there is nothing to create, so wrong credentials would show
  // with a zero limit too.
  EXPECT_THAT(logs.Text(), HasSubstr("LDAPProvider.connect: url="));
  EXPECT_THAT(logs.Text(), HasSubstr("Generation test users is completed"));
  EXPECT_TRUE(usersIn(slapd).empty());

  // A refused bind fails the command before anything is added.
  config::LDAPCredentials creds = slapd.Credentials();
  creds.password = "wrong";
  base::Error err = CreateTestUsersWith(base::Background(), factory(creds), 5, "example.org");
  ASSERT_TRUE(err);
  EXPECT_THAT(logs.Text(), HasSubstr("generateTestUsers.Conn.NESTED: " + err.Message()));
  EXPECT_TRUE(usersIn(slapd).empty());
}

// On Linux ru_maxrss is in KiB and is the peak of the whole process, so it includes what earlier
// tests used and never falls.
long maxRSSKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The largest limit must not size anything by the limit, and a cancelled run
// stops handing out numbers and says it was cut short.
TEST(GenerateTestUsers, LargestLimitUsesLittleMemoryAndStopsWithItsContext) {
  config::SetDevMode();
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Error err;
  std::thread run(
      [&] { err = CreateTestUsersWith(ctx, factory(slapd.Credentials()), 4294967295u, "x.org"); });
  // Waits until the run is clearly under way before cancelling. This has to be an EXPECT: an
  // ASSERT would return with the thread still joinable, and its destructor would then end the
  // process.
  EXPECT_TRUE(testing::Eventually([&] { return usersIn(slapd).size() >= 300; }));
  cancel();
  // The thread writes err and uses slapd by reference, so it must be joined before err is read or
  // slapd is destroyed.
  run.join();
  EXPECT_TRUE(err.Is(base::ErrCanceled())) << err.Message();
  // The bound is 1 GiB, written in KiB to match maxRSSKiB.
  EXPECT_LT(maxRSSKiB(), 1024L * 1024L);  // far below the 16 GiB a queue of every number would take
}

}  // namespace
}  // namespace krel::task
