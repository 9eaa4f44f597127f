// What a directory server cannot do to a read: forget its paging cookie
// without the read starting again (once), end a search on a server limit
// without saying what to change, send a page that never ends, or keep a read
// going for ever. Against a server that answers by hand with scripted pages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "provider/ldap.h"
#include "provider/page_measure.h"
#include "provider/paged_search.h"
#include "support/eventually.h"
#include "support/log_capture.h"
#include "support/scan_outcome.h"
#include "support/scripted_directory.h"

namespace krel::provider {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScriptedDirectory;
using testing::ScriptedPage;
using namespace std::chrono_literals;

// The cases below send this text with result code 12 and the next one with code 2, so both ways of
// refusing a cookie are tried. The error expected after a second refusal is a piece of this
// string.
constexpr const char* kADRefusal = "00000057: LdapErr: DSID-0C090A71, comment: Error processing control, data 0, v4563";
constexpr const char* kOpenLDAPRefusal = "paged results cookie is invalid";

// Only host and port are set. Page size and read time limit keep their defaults, and a test that
// depends on one sets it on the returned copy before building the provider.
config::LDAPCredentials CredentialsOf(const ScriptedDirectory& directory) {
  config::LDAPCredentials creds;
  creds.host = "127.0.0.1";
  creds.port = directory.Port();
  return creds;  // no user DN: no bind
}

// Every entry under dc=x, read through `provider`.
testing::ScanOutcome ScanAll(const LDAPProvider& provider, const base::ContextPtr& ctx = base::Background()) {
  // One base DN and one filter make a single search, which the expected "twice in one search"
  // errors rest on.
  return testing::ReadScan(provider, {{{"dc=x"}, {"(objectClass=*)"}, 0}}, ctx);
}

// The first page of a search again, from user1.
ScriptedPage FromTheStart(int entries, std::string cookie) { return ScriptedPage(entries, std::move(cookie), false, 0); }

// Pages answer the requests in order. In the first case users 1 to 3 arrive with cookie "a", then
// user1 comes again, which starts the read over. The next page brings users 1 to 3 once more and
// the last one users 4 and 5 with an empty cookie, which ends the read: one restart, five entries.
TEST(ForgottenCookieTest, TheReadStartsAgainOnceAndASecondTimeFails) {
  struct Case {
    std::string name;
    std::vector<ScriptedPage> pages;
    int restarts;
    std::size_t entries;  // read after the last restart
    std::string error;    // empty: the read completes
  };
  // Names user1 because FromTheStart begins at offset 0. The last case begins its second page at
  // offset 1, so its error names user2: a repeat that is not the search's first entry is no sign
  // of a lost cookie and must not cause a restart.
  const std::string twice = "ldap: the server sent the entry uid=user1,ou=users,dc=x twice in one search";
  const Case cases[] = {
      {"389-ds after a restart: the first entry again", {{3, "a"}, FromTheStart(3, "b"), FromTheStart(3, "a"), {2, ""}},
       1, 5, ""},
      {"Active Directory refuses an evicted cookie",
       {{3, "a"}, ScriptedPage::Failing(12, kADRefusal), FromTheStart(3, "a"), {2, ""}}, 1, 5, ""},
      {"OpenLDAP refuses the cookie", {{3, "a"}, {3, "b"}, ScriptedPage::Failing(2, kOpenLDAPRefusal),
                                       FromTheStart(3, "a"), {1, ""}},
       1, 4, ""},
      {"the first entry again, also after the restart",
       {{3, "a"}, FromTheStart(3, "b"), FromTheStart(3, "a"), FromTheStart(3, "b")}, 1, 3, twice},
      {"refused, also after the restart",
       {{3, "a"}, ScriptedPage::Failing(12, kADRefusal), FromTheStart(3, "a"), ScriptedPage::Failing(12, kADRefusal)},
       1, 3, "Error processing control"},
      // Not a forgotten cookie: the read fails at once, as it always did.
      {"refused without a cookie sent", {ScriptedPage::Failing(2, kOpenLDAPRefusal)}, 0, 0, kOpenLDAPRefusal},
      {"another entry again", {{3, "a"}, ScriptedPage(3, "b", false, 1), {1, ""}}, 0, 3,
       "ldap: the server sent the entry uid=user2,ou=users,dc=x twice in one search"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so the check that no restart was logged cannot trip over the lines
    // of an earlier case.
    testing::LogCapture logs;
    ScriptedDirectory directory(c.pages);
    const testing::ScanOutcome out = ScanAll(LDAPProvider(CredentialsOf(directory)));
    EXPECT_EQ(out.restarts, c.restarts);
    if (c.error.empty()) {
      EXPECT_FALSE(out.err) << out.err.Message();
      EXPECT_EQ(out.dns_after_last_restart.size(), c.entries);
      // Every user once, from the first.
      ASSERT_FALSE(out.dns_after_last_restart.empty());
      EXPECT_EQ(out.dns_after_last_restart.front(), "uid=user1,ou=users,dc=x");
    } else {
      ASSERT_TRUE(out.err);
      EXPECT_THAT(out.err.Message(), HasSubstr(c.error));
      // The error that sets off a restart is internal to the read. After the second time the
      // caller must get the plain failure, not one that still matches it.
      EXPECT_FALSE(out.err.Is(ErrCookieForgotten()));
    }
    if (c.restarts > 0) {
      // The class [^\n]* keeps the match within one line, so the INFO level and the message must
      // belong to the same log entry.
      EXPECT_THAT(logs.Text(), ::testing::ContainsRegex(
                                   "\\[INFO\\] [^\n]*LDAPProvider\\.Scan\\.restart: the server forgot the paging cookie: "));
      EXPECT_THAT(logs.Text(), HasSubstr("reading everything again from the first page on the same server"));
    } else {
      EXPECT_THAT(logs.Text(), Not(HasSubstr("forgot the paging cookie")));
    }
  }
}

// check-connect-ldap's read starts again too, and shows the first entries.
TEST(ForgottenCookieTest, CheckConnectReadsAgainFromTheFirstPage) {
  // The second page repeats user1, so the read starts over. The three pages after that hold users
  // 1 to 6, of which five are asked for. Entries kept from before the restart would shift the
  // list, which the check of each position below would show.
  ScriptedDirectory directory({{2, "a"}, FromTheStart(2, "b"), FromTheStart(2, "a"), {2, "b"}, {2, ""}});
  auto entries = LDAPProvider(CredentialsOf(directory)).CheckConnect(base::Background(), 5);
  ASSERT_TRUE(entries) << entries.error().Message();
  ASSERT_EQ(entries->size(), 5u);
  for (std::size_t i = 0; i < entries->size(); ++i) {
    EXPECT_EQ((*entries)[i].DN(), "uid=user" + std::to_string(i + 1) + ",ou=users,dc=x");
  }
}

TEST(ServerLimitTest, TheErrorKeepsTheServersTextAndSaysWhatToChange) {
  struct Case {
    int code;
    std::string diagnostic;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {3, "", {"LDAP Result Code 3 \"Time limit exceeded\"", "time limit", "MaxQueryDuration", "nsslapd-timelimit"}},
      {4, "", {"LDAP Result Code 4 \"Size limit exceeded\"", "below ldap.page_size (250)", "lower ldap.page_size",
               "nsPagedSizeLimit", "limits ... size.pr"}},
      {11, "Administrative limit exceeded",
       {"LDAP Result Code 11 \"Administrative limit exceeded\": Administrative limit exceeded",
        "look-through limit", "nsLookThroughLimit", "nsPagedLookThroughLimit", "MaxResultSetSize",
        "filter on indexed attributes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The limit strikes on the second page, after cookie "a" was sent, just where a refused cookie
    // would show up. It must still not be taken for a forgotten cookie, hence the zero restarts
    // expected below.
    ScriptedDirectory directory({{2, "a"}, ScriptedPage::Failing(c.code, c.diagnostic)});
    config::LDAPCredentials creds = CredentialsOf(directory);
    // The size limit advice quotes this value, so it has to agree with the 250 in the case for
    // code 4.
    creds.page_size = 250;
    const testing::ScanOutcome out = ScanAll(LDAPProvider(creds));
    ASSERT_TRUE(out.err);
    for (const std::string& want : c.want) EXPECT_THAT(out.err.Message(), HasSubstr(want));
    EXPECT_EQ(out.restarts, 0);
  }
  // Any other refusal stays as the server put it.
  ScriptedDirectory other({ScriptedPage::Failing(32, "no such base")});
  const testing::ScanOutcome out = ScanAll(LDAPProvider(CredentialsOf(other)));
  ASSERT_TRUE(out.err);
  // Compared whole, not by substring, so advice added to an unrelated result code would fail here.
  EXPECT_EQ(out.err.Message(), "LDAP Result Code 32 \"No such object\": no such base");
}

// The cookie "a" forces a second request, and both must carry 7 although each page brings only two
// entries.
TEST(PageLimitTest, EveryPageAsksForThePageSize) {
  ScriptedDirectory directory({{2, "a"}, {2, ""}});
  config::LDAPCredentials creds = CredentialsOf(directory);
  creds.page_size = 7;
  const testing::ScanOutcome out = ScanAll(LDAPProvider(creds));
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(directory.PageSizesReceived(), (std::vector<int>{7, 7}));
}

TEST(PageLimitTest, APageThatNeverEndsStopsAtItsLimit) {
  struct Case {
    std::string name;
    int page_size;
    std::size_t padding;
    std::size_t page_bytes;
    std::string error;
  };
  // The entry limit is twice the page size but at least 1000: 100 gives 1000, 2000 gives 4000. In
  // the bytes case, entries padded with 4096 bytes pass 1 MiB after about 256 of them, far below
  // that case's 200000 entries. In the last case a single 2 MiB entry is over the limit by itself
  // and is reported as a message, not as a page.
  const Case cases[] = {
      {"entries: at least 1000", 100, 0, std::size_t{256} << 20,
       "ldap: the server sent more than 1000 entries in one page, where 100 were asked for"},
      {"entries: twice the page size", 2000, 0, std::size_t{256} << 20,
       "ldap: the server sent more than 4000 entries in one page, where 2000 were asked for"},
      {"bytes", 100000, 4096, std::size_t{1} << 20, "ldap: the server sent more than 1 MiB in one page"},
      {"one entry larger than a page may be", 100, std::size_t{2} << 20, std::size_t{1} << 20,
       "ldap: the server sent a message larger than the limit of a page (1048576 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDirectory directory({ScriptedPage::Endless(c.padding)});
    config::LDAPCredentials creds = CredentialsOf(directory);
    creds.page_size = c.page_size;
    LDAPProvider provider(creds);
    ConnectionLimits limits;
    limits.page_bytes = c.page_bytes;
    provider.SetLimits(limits);
    const testing::ScanOutcome out = ScanAll(provider);
    ASSERT_TRUE(out.err);
    EXPECT_THAT(out.err.Message(), HasSubstr(c.error));
    // Entries of a page that did not finish are not handed on, even though a thousand or more may
    // have arrived.
    EXPECT_EQ(out.dns_after_last_restart.size(), 0u);
  }
  EXPECT_EQ(PageEntryLimit(1), 1000u);
  EXPECT_EQ(PageEntryLimit(100000), 200000u);
}

// Entries that keep coming never leave the read waiting for the socket,
// where a cancellation used to be noticed.
TEST(PageLimitTest, ACancellationEndsAReadInTheMiddleOfAPage) {
  ScriptedDirectory directory({ScriptedPage::Endless()});
  config::LDAPCredentials creds = CredentialsOf(directory);
  // The page's limit is 200000 entries, so a cancellation after about 2000 falls inside the first
  // page.
  creds.page_size = 100000;  // far from the page's limit of entries
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Declared after the directory and the context, so its destructor joins the thread while both
  // still exist. The lambda holds its own copy of cancel.
  std::jthread canceller([&, cancel = cancel] {
    // Cancelled either way: a read that stopped early fails the check below.
    (void)testing::Eventually([&] { return directory.EntriesSent() > 2000; });
    cancel();
  });
  const testing::ScanOutcome out = ScanAll(LDAPProvider(creds), ctx);
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err.Is(base::ErrCanceled())) << out.err.Message();
}

TEST(ReadTimeLimitTest, AReadWhoseCookiesGoRoundEndsAtTheLimitNamedInTheError) {
  ScriptedPage round(10, "same");
  // The page is served for every request and its cookie is never empty, so the read has no end of
  // its own and only a deadline can stop it.
  round.forever = true;
  ScriptedDirectory directory({round});
  config::LDAPCredentials creds = CredentialsOf(directory);
  creds.read_time_limit = 300ms;
  const testing::ScanOutcome out = ScanAll(LDAPProvider(creds));
  ASSERT_TRUE(out.err);
  EXPECT_TRUE(out.err.Is(base::ErrDeadlineExceeded())) << out.err.Message();
  EXPECT_EQ(out.err.Explanation(),
            "the directory was not read within its read time limit of 300ms (ldap.read_time_limit): context deadline "
            "exceeded");
  // More than one page of ten went out, so the limit covers the read as a whole rather than a
  // single page.
  EXPECT_GT(directory.EntriesSent(), 10);

  // A caller's own cancellation is not the limit's.
  ScriptedDirectory again({round});
  // The read time limit stays at its default here, leaving the caller's 300ms to end the read. The
  // explanation must then be the bare context error, without naming ldap.read_time_limit.
  config::LDAPCredentials long_limit = CredentialsOf(again);
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 300ms);
  const testing::ScanOutcome cut = ScanAll(LDAPProvider(long_limit), ctx);
  ASSERT_TRUE(cut.err);
  EXPECT_EQ(cut.err.Explanation(), "context deadline exceeded");
}

}  // namespace
}  // namespace krel::provider
