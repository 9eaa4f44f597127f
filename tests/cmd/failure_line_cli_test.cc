// Every failed command and every failed scheduled run ends with one line at
// error level that says why, also at -log-level 0 and 1, where the debug
// lines that trace the error are not shown. Run as the built binary against
// slapd and a fake integration API that answers as each case needs.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/connector_config.h"
#include "support/directory_stalls.h"
#include "support/eventually.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::cmd {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// Newlines at the end are dropped first, so "a\nb\n\n" gives "b". Without any newline left, rfind
// returns npos, npos + 1 wraps to 0 and the whole text is the line.
std::string LastLine(const std::string& out) {
  std::string text = out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is in
// "aaa" twice. An empty part is not meant to be passed, as it matches at every position.
int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class FailureLineCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 1200 users at 500 records a package make packages of 500, 500 and 200, the "of 3" in the
    // expected messages.
    slapd_.AddUsers(1, 1200);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = UsersConfig(slapd_);
    // Three packages.
    config_.params = fmt::format("upload_file_max_records: 500\nunix_sock_path: {}\n", dir_.File("connector.sock"));
    // One configuration serves every command: uploads and the connection test have separate
    // addresses on the same fake, and only the service needs the schedule.
    config_.extra = fmt::format(
        "integration:\n  uri: {}\n  connection_test_uri: {}\n  token: failure-token\n"
        "automation:\n  schedule:\n    - \"0- * * * * full\"\n",
        api_.URL("/upload"), api_.URL("/test"));
  }

  ProcessOptions Options(const std::string& level) const {
    ProcessOptions options = ConnectorOptions();
    options.env["LOG_LEVEL"] = level;
    options.cwd = dir_.Dir().string();
    return options;
  }

  TempDir dir_;
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

TEST_F(FailureLineCliTest, EveryFailedCommandEndsWithItsCause) {
  // An empty Answer in the list stands for an accepted request, which lets a case fail at a later
  // package.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<Answer> answers;  // to the requests in turn; then 200
    std::string want;             // the last line, after "[ERRO] execute: "
  };
  const std::string file = dir_.Write("users.csv", "user1;user1@pelloran.local\n");
  // The control characters of a reply must not break the line: CR, LF and ESC after "busy" each
  // become a space, and the rest of the escape sequence stays as text. A reply of 300 characters
  // is cut to 256 and "...".
  const Case cases[] = {
      {"upload answered 5xx", {"sync-once"}, {{503, R"({"error":"down"})"}},
       R"(sync-once failed: package 1 of 3: integration: server is temporarily unavailable (HTTP 503, reply: {"error":"down"}))"},
      {"upload answered 3xx", {"sync-once"}, {{302, "moved", "text/plain"}},
       "sync-once failed: package 1 of 3: integration: unknown response (HTTP 302, reply: moved)"},
      {"package 2 of 3 refused", {"sync-once"}, {{}, {503, "busy\r\n\x1b[31mnow", "text/plain"}},
       "sync-once failed: package 2 of 3: integration: server is temporarily unavailable (HTTP 503, reply: busy   "
       "[31mnow)"},
      {"a long reply is quoted in part", {"sync-once"}, {{500, std::string(300, 'x'), "text/plain"}},
       "sync-once failed: package 1 of 3: integration: server is temporarily unavailable (HTTP 500, reply: " +
           std::string(256, 'x') + "...)"},
      {"upload-file", {"upload-file", "-file", file}, {{500, "oops", "text/plain"}},
       "upload-file failed: integration: server is temporarily unavailable (HTTP 500, reply: oops)"},
      {"check-connect-krel", {"check-connect-krel"}, {{404, "", "text/plain"}},
       "check-connect-krel failed: integration: invalid request (HTTP 404, empty reply)"},
      {"check-connect-krel refused", {"check-connect-krel"}, {{401, R"({"error":"token"})"}},
       R"(check-connect-krel failed: integration: no authorization (HTTP 401, reply: {"error":"token"}))"},
  };
  for (const Case& c : cases) {
    for (const char* level : {"0", "1"}) {
      SCOPED_TRACE(c.name + " at level " + level);
      // Requests after the queued answers get 200, so a command that retried after the failure
      // would succeed and miss the expected exit code.
      for (const Answer& a : c.answers) api_.QueueAnswer(a);
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {"-config", config_.Write(dir_)});
      ProcessResult r = RunProcess(ConnectorBinary(), args, Options(level));
      EXPECT_EQ(r.exit_code, 1) << r.out;
      EXPECT_EQ(LastLine(r.out), "[ERRO] execute: " + c.want) << r.out;
      // The comparison above sees only the last line; the count also catches the same error
      // reported earlier in the output.
      EXPECT_EQ(CountOf(r.out, "[ERRO] execute: "), 1) << r.out;
      // This must hold even where package 1 was accepted and only package 2 refused.
      EXPECT_EQ(r.out.find("data has been sent"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("failure-token"), std::string::npos);
    }
  }
}

// A scheduled run whose read passes its limit (here cut to 300 ms by the
// environment; ldap.read_time_limit, 30 minutes by default, in service) while
// the directory has stopped answering.
TEST_F(FailureLineCliTest, AScheduledRunEndedByItsLimitSaysSo) {
  // The connector reaches slapd through the relay, which stalls the traffic partway, so the
  // connection opens but the read cannot finish. The port has to be replaced before config_ is
  // written out below.
  TcpRelay relay(slapd_.Port(), kIntoTheFirstPage, TcpRelay::Mode::kStall);
  config_.ldap_port = relay.Port();
  for (const char* level : {"0", "1"}) {
    SCOPED_TRACE(std::string("level ") + level);
    ProcessOptions options = Options(level);
    // Passes 100 ms apart start the run soon, and the 300 ms limit then ends it; the 60 s below
    // only bound the wait on a slow machine.
    options.env["KREL_SCHEDULER_PASS_PERIOD_MS"] = "100";
    options.env["KREL_SYNC_READ_LIMIT_MS"] = "300";
    Process p(ConnectorBinary(), {"sync", "-config", config_.Write(dir_)}, options);
    EXPECT_TRUE(p.WaitForOutput("[ERRO] Sync: scheduled run failed: the directory was not read within its read time "
                                "limit of 300ms (ldap.read_time_limit): context deadline exceeded\n",
                                60s))
        << p.Output();
    // A failed run does not end the service: it goes on until SIGTERM and then exits with 0,
    // unlike the one-shot commands, which exit with 1.
    p.Signal(SIGTERM);
    ProcessResult r = p.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
  // The fake is shared by both levels, so this covers both: a read cut short uploads nothing, not
  // even the part already read.
  EXPECT_EQ(api_.RequestCount(), 0u);
}

}  // namespace
}  // namespace krel::cmd
