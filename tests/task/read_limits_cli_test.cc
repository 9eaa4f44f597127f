// The built binary against directories that page badly: a forgotten cookie
// reads again once and sends every user once, a page that never ends stops
// at its limit in every command that reads, SIGTERM ends a read in the middle
// of a page, and ldap.read_time_limit ends a read that never does. Scripted
// servers, and a real slapd that limits the pages of its reader account.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "support/connector_config.h"
#include "support/eventually.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/scripted_directory.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

class ReadLimitsCliTest : public ::testing::Test {
 protected:
  // A configuration of the scripted directory that uploads to the fake API,
  // with `ldap_extra` in the ldap section.
  std::string Config(const ScriptedDirectory& directory, const std::string& ldap_extra = "",
                     bool safeguard = false) {
    ConnectorConfig config = ScriptedDirectoryConfig(directory.Port());
    config.base_dn = "dc=x";
    config.ldap_extra = ldap_extra;
    config.extra = fmt::format("integration:\n  uri: {}\n  token: read-limits-token\n", api_.URL("/upload"));
    // preview shows what the deletion safeguard would say.
    if (safeguard) config.extra += fmt::format("safeguard:\n  state_file: {}\n", dir_.File("state/state.json"));
    api_.SetEnvelopeOpener([](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
    return config.Write(dir_);
  }

  static ProcessOptions Options() {
    ProcessOptions options = ConnectorOptions();
    options.env["LOG_LEVEL"] = "-1";
    options.env["LOGGING_WITHOUT_TIME"] = "1";
    return options;
  }

  // The users of every package the API received.
  std::vector<std::string> UploadedIds() {
    std::vector<std::string> ids;
    for (const RecordedRequest& r : api_.Requests()) {
      if (r.parts.empty() || !r.parts[0].opened || !*r.parts[0].opened) continue;
      auto view = sync::ReadPackage(**r.parts[0].opened);
      if (!view) continue;
      for (const auto& record : view->records) ids.push_back(std::string(record.substr(0, record.find(';'))));
    }
    return ids;
  }

  TempDir dir_;
  FakeIntegrationAPI api_;
};

ScriptedPage FromTheStart(int entries, std::string cookie) { return ScriptedPage(entries, std::move(cookie), false, 0); }

// 389 Directory Server after a restart answers the cookie with the first
// entry again: the read starts again and sends each user once.
TEST_F(ReadLimitsCliTest, AForgottenCookieReadsAgainAndSendsEveryUserOnce) {
  ScriptedDirectory directory({{100, "a"}, FromTheStart(100, "b"), FromTheStart(100, "a"), {100, "b"}, {7, ""}});
  ProcessResult r = RunProcess(ConnectorBinary(), {"sync-once", "-config", Config(directory)}, Options());
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[INFO] LDAPProvider.Scan.restart: the server forgot the paging cookie: ldap: the "
                               "server answered the paging cookie with the search's first entry "
                               "uid=user1,ou=users,dc=x again; reading everything again from the first page on the "
                               "same server"));
  const std::vector<std::string> ids = UploadedIds();
  ASSERT_EQ(ids.size(), 207u) << r.out;
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), 207u);
  EXPECT_EQ(api_.RequestCount(), 1u);
}

TEST_F(ReadLimitsCliTest, APageThatNeverEndsFailsEveryCommandThatReads) {
  const std::vector<std::vector<std::string>> commands = {
      {"sync-once"}, {"get-users", "-limit", "0"}, {"check-connect-ldap", "-limit", "2000"}, {"preview"}};
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    ScriptedDirectory directory({ScriptedPage::Endless()});
    std::vector<std::string> args = command;
    args.insert(args.end(), {"-config", Config(directory, "", command[0] == "preview")});
    ProcessResult r = RunProcess(ConnectorBinary(), args, Options());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("failed: ldap: the server sent more than 1000 entries in one page, where 100 were "
                                 "asked for (the limit is twice that, at least 1000): the read stops"));
    EXPECT_EQ(api_.RequestCount(), 0u);
  }
}

// Entries keep coming, far below the page's limit: the read never waits for
// the socket, and SIGTERM still ends it.
TEST_F(ReadLimitsCliTest, SIGTERMEndsAReadInTheMiddleOfAPage) {
  ScriptedDirectory directory({ScriptedPage::Endless()});
  Process p(ConnectorBinary(), {"sync-once", "-config", Config(directory, "page_size: 100000\n")}, Options());
  ASSERT_TRUE(Eventually([&] { return directory.EntriesSent() > 5000; }));
  const auto signalled = std::chrono::steady_clock::now();
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  std::printf("SIGTERM in the middle of a page: stopped after %lld ms, %ld entries sent\n",
              static_cast<long long>(took.count()), directory.EntriesSent());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("[ERRO] execute: sync-once failed: stopped by SIGTERM: context canceled"));
  EXPECT_THAT(r.out, Not(HasSubstr("entries in one page")));
  EXPECT_EQ(api_.RequestCount(), 0u);
}

// Cookies that go round while every page brings new entries: only the read's
// limit ends it.
TEST_F(ReadLimitsCliTest, AReadThatNeverEndsStopsAtReadTimeLimit) {
  ScriptedPage round(50, "round");
  round.forever = true;
  for (const char* command : {"sync-once", "get-users"}) {
    SCOPED_TRACE(command);
    ScriptedDirectory directory({round});
    std::vector<std::string> args = {command, "-config", Config(directory, "read_time_limit: 1\n")};
    if (std::string(command) == "get-users") args.insert(args.end(), {"-limit", "0"});
    ProcessResult r = RunProcess(ConnectorBinary(), args, Options());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr(fmt::format("[ERRO] execute: {} failed: the directory was not read within its read "
                                             "time limit of 1s (ldap.read_time_limit): context deadline exceeded\n",
                                             command)));
    EXPECT_GT(directory.EntriesSent(), 50);
    EXPECT_EQ(api_.RequestCount(), 0u);
  }
}

TEST_F(ReadLimitsCliTest, CheckConfigChecksTheReadKeys) {
  struct Case {
    std::string ldap_extra;
    std::string problem;  // empty: correct
  };
  const Case cases[] = {
      {"page_size: 1\nread_time_limit: 1\n", ""},
      {"page_size: 100000\nread_time_limit: 86400\n", ""},
      {"page_size: 0\n", "ldap.page_size must be from 1 to 100000, found 0"},
      {"page_size: 100001\n", "ldap.page_size must be from 1 to 100000, found 100001"},
      {"read_time_limit: 0\n", "ldap.read_time_limit must be from 1 to 86400, found 0"},
      {"page_size: -5\nread_time_limit: 86401\n",
       "ldap.page_size must be from 1 to 100000, found -5; ldap.read_time_limit must be from 1 to 86400, found 86401"},
      {"page_size: many\n", "ldap.page_size"},
  };
  ScriptedDirectory directory({{0, ""}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ldap_extra);
    ProcessResult r =
        RunProcess(ConnectorBinary(), {"check-config", "-config", Config(directory, c.ldap_extra)}, Options());
    if (c.problem.empty()) {
      EXPECT_THAT(r.out, Not(HasSubstr("GetLDAPCredentials"))) << r.out;
      EXPECT_THAT(r.out, Not(HasSubstr("unknown key"))) << r.out;
    } else {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_THAT(r.out, HasSubstr(c.problem));
    }
  }
}

// slapd's reader account may ask for pages of 50 at most: the default page
// of 100 is refused (result 11, "illegal pagedResults page size") with what
// to change, and page_size 50 reads every user.
TEST(ReadLimitsSlapdCliTest, PageSizeBelowTheServersPageLimitReadsEveryUser) {
  SlapdFixture slapd;
  slapd.AddUsers(1, 120);
  slapd.LimitReaderPages(50);
  ASSERT_EQ(slapd.Start(), "");
  TempDir dir;
  for (const char* page_size : {"", "page_size: 50\n"}) {
    SCOPED_TRACE(page_size);
    ConnectorConfig config = UsersConfig(slapd);
    config.ldap_extra = page_size;
    ProcessOptions options = ConnectorOptions();
    options.env["LOG_LEVEL"] = "-1";
    ProcessResult r =
        RunProcess(ConnectorBinary(), {"get-users", "-config", config.Write(dir), "-limit", "0"}, options);
    if (*page_size == '\0') {
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_THAT(r.out, HasSubstr("\"Administrative limit exceeded\": illegal pagedResults page size; the server's "
                                   "page or size limit is below ldap.page_size (100): lower ldap.page_size"));
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.out;
      for (int n : {1, 50, 51, 120}) EXPECT_THAT(r.out, HasSubstr(fmt::format("user{}@pelloran.local", n)));
    }
  }
}

}  // namespace
}  // namespace krel::task
