// Metrics end to end with the built binary: the text file after sync-once
// runs of each result, and /metrics of a running service fetched over
// loopback, with the listener's start-up failures.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "encrypt/envelope_open.h"
#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/prometheus_text.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::metrics {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// The mail value has no address in it, so this entry must be skipped: the directory holds 13
// users, of which 12 are sent and one is counted under invalid_email.
constexpr const char* kInvalidMailUser = R"(dn: uid=bad1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: bad1
cn: Bad One
sn: One
mail: not an address
)";

// Uses EXPECT, so one wrong series does not hide the others. A series that is absent fails as
// well, because an empty optional never equals a number, not even 0.
void ExpectSeries(const PrometheusText& t, std::initializer_list<std::pair<std::string, double>> want) {
  for (const auto& [series, value] : want) EXPECT_EQ(t.Value(series), value) << series;
}

class MetricsCliTest : public ::testing::Test {
 protected:
  // Fills the directory before the server starts. The same key goes into the connector's config
  // and into the fake API's opener, so that what the connector encrypts can be opened there. If
  // the server does not start, the fatal assertion keeps the test body from running.
  void SetUp() override {
    slapd_.AddUsers(1, 12);
    slapd_.AddLDIF(kInvalidMailUser);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
    config_.key = SharedRSAKey();
    config_.searching = UsersSearching();
    config_.params = fmt::format("unix_sock_path: {}\n", dir_.File("connector.sock"));
    api_.SetEnvelopeOpener([](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
    Sections("metrics:\n  textfile: " + Textfile() + "\n");
  }

  // Replaces the whole extra part of the config instead of adding to it. A caller that still wants
  // the text file has to name it again, as the safeguard step does. The change reaches a process
  // only when the config is next written.
  void Sections(const std::string& more) {
    config_.extra = fmt::format(
        "integration:\n  uri: {}\n  token: metrics-token\nautomation:\n  schedule:\n    - 0 3 * * * full\n{}",
        api_.URL("/upload"), more);
  }

  // The node directory is not created by the test, so the first run has to make it.
  std::string Textfile() const { return dir_.File("node/krel-ad-connector.prom"); }

  // Writes the config anew for each run, so a call to Sections between two runs takes effect. Each
  // run is a process of its own: what one knows of the run before can come only from files.
  ProcessResult SyncOnce() {
    ProcessOptions options = ConnectorOptions();
    options.cwd = dir_.Dir().string();
    return RunProcess(ConnectorBinary(), {"sync-once", "-config", config_.Write(dir_)}, options);
  }

  // Also checks that the API token from the config did not leak into the file. After a parse error
  // it returns an empty set, so the caller's own expectations fail instead of the test reading a
  // missing value.
  PrometheusText ReadTextfile() {
    std::ifstream in(Textfile());
    std::stringstream s;
    s << in.rdbuf();
    auto parsed = ParsePrometheusText(s.str());
    EXPECT_TRUE(parsed) << s.str();
    EXPECT_EQ(s.str().find("metrics-token"), std::string::npos);
    return parsed.value_or(PrometheusText{});
  }

  // Declared first and so destroyed last: the directory outlives the members below it.
  TempDir dir_;
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

TEST_F(MetricsCliTest, TextfileAfterASuccessfulAFailedAndARefusedRun) {
  // The directory is made, and readable by others whatever the umask: the
  // node exporter runs as a user of its own. The unit's umask is 0077.
  const mode_t old_umask = ::umask(077);
  // The child inherits the umask set above. It is put back before the first assertion, which could
  // leave the test early and pass 077 on to later tests.
  ProcessResult ok = SyncOnce();
  ::umask(old_umask);
  ASSERT_EQ(ok.exit_code, 0) << ok.out;
  struct stat st {};
  ASSERT_EQ(::stat(dir_.File("node").c_str(), &st), 0);
  // Under umask 077 a plain create would give 0755 & ~077 = 0700 here and 0644 & ~077 = 0600 for
  // the file, so both checks show that the modes are set regardless of it.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat(Textfile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  PrometheusText t = ReadTextfile();
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_success"), 1);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_users"), 12);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_users_by_status{status=\"active\"}"), 12);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_users_by_status{status=\"deleted\"}"), 0);
  EXPECT_EQ(t.Value("krel_ad_connector_run_in_progress"), 0);
  // A run by hand knows of no schedule.
  EXPECT_FALSE(t.Value("krel_ad_connector_next_run_timestamp_seconds"));
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_skipped_users{reason=\"invalid_email\"}"), 1);
  EXPECT_EQ(t.Value("krel_ad_connector_runs_total{result=\"success\"}"), 1);
  EXPECT_EQ(t.Value("krel_ad_connector_packages_sent_total"), 1);
  EXPECT_FALSE(t.Value("krel_ad_connector_last_run_users_added")) << "no safeguard, no comparison";
  ASSERT_EQ(api_.Requests().size(), 1u);
  // The counter must equal the size of the package as the fake API received it, which is the first
  // part of the only request.
  EXPECT_EQ(t.Value("krel_ad_connector_bytes_sent_total"), api_.Requests()[0].parts[0].bytes.size());
  const double success_at = t.Value("krel_ad_connector_last_success_timestamp_seconds").value_or(0);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_timestamp_seconds"), success_at);
  // 1.7e9 seconds falls in November 2023, so the 0 that stands in for a missing series, or that a
  // process without a success shows, fails here.
  EXPECT_GT(success_at, 1.7e9);

  // The API refuses the package: a failure, and the success before it is
  // still known to the new process.
  api_.SetDefaultAnswer(Answer{500, R"({"error":"down"})"});
  ProcessResult failed = SyncOnce();
  ASSERT_NE(failed.exit_code, 0) << failed.out;
  t = ReadTextfile();
  // The counters start from zero in each process: the success of the first run is gone from
  // runs_total, while its time stamp is carried over.
  ExpectSeries(t, {{"krel_ad_connector_last_run_success", 0},
                   {"krel_ad_connector_runs_total{result=\"failure\"}", 1},
                   {"krel_ad_connector_runs_total{result=\"success\"}", 0},
                   {"krel_ad_connector_packages_sent_total", 0},
                   {"krel_ad_connector_last_success_timestamp_seconds", success_at}});
  EXPECT_GE(t.Value("krel_ad_connector_last_run_timestamp_seconds").value_or(0), success_at);

  // The safeguard holds the snapshot back: refused, not failed.
  api_.SetDefaultAnswer(Answer{});
  // 12 users are far below the minimum of 1000, so the run is refused although the API would
  // accept the package again.
  Sections(fmt::format("metrics:\n  textfile: {}\nsafeguard:\n  state_file: {}\n  min_users: 1000\n", Textfile(),
                       dir_.File("state.json")));
  ProcessResult refused = SyncOnce();
  ASSERT_NE(refused.exit_code, 0) << refused.out;
  // No earlier run had a state file, so there is nothing to compare with and all 12 users count as
  // added.
  ExpectSeries(ReadTextfile(), {{"krel_ad_connector_runs_total{result=\"refused\"}", 1},
                                {"krel_ad_connector_runs_total{result=\"failure\"}", 0},
                                {"krel_ad_connector_last_run_success", 0},
                                {"krel_ad_connector_last_run_users", 12},
                                {"krel_ad_connector_last_run_users_added", 12},
                                {"krel_ad_connector_last_run_users_removed", 0},
                                {"krel_ad_connector_last_run_users_changed", 0},
                                {"krel_ad_connector_last_success_timestamp_seconds", success_at}});
}

// The server is stopped after SetUp, so the run fails before there is anything to upload. The text
// file must be written all the same, and with no earlier file to read, the last success is 0.
TEST_F(MetricsCliTest, ARunWhoseDirectoryReadFailsIsCounted) {
  slapd_.Stop();
  ProcessResult r = SyncOnce();
  ASSERT_NE(r.exit_code, 0) << r.out;
  PrometheusText t = ReadTextfile();
  ExpectSeries(t, {{"krel_ad_connector_runs_total{result=\"failure\"}", 1},
                   {"krel_ad_connector_last_run_success", 0},
                   {"krel_ad_connector_last_run_users", 0}});
  EXPECT_EQ(t.Value("krel_ad_connector_last_success_timestamp_seconds"), 0);
  EXPECT_TRUE(api_.Requests().empty());
}

TEST_F(MetricsCliTest, TheServiceServesMetricsOnLoopback) {
  const int port = FreeLoopbackPort();
  Sections(fmt::format("metrics:\n  listen: 127.0.0.1:{}\n", port));
  ProcessOptions options = ConnectorOptions();
  options.cwd = dir_.Dir().string();
  Process p(ConnectorBinary(), {"sync", "-config", config_.Write(dir_)}, options);
  ASSERT_TRUE(p.WaitForOutput("[INFO] Sync: scheduler is started", 30s)) << p.Wait().out;
  // The listener's line must be out before the scheduler's, so this looks at the output once and
  // does not wait.
  EXPECT_NE(p.Output().find(fmt::format("serving /metrics on 127.0.0.1:{}", port)), std::string::npos);

  // Clients that connect and say nothing do not keep the scrape out.
  std::vector<util::UniqueFd> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(ConnectLoopback(port));
    ASSERT_TRUE(idle.back().Valid()) << "client " << i;
  }
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5);
  client.set_read_timeout(5);
  auto res = client.Get("/metrics");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  auto parsed = ParsePrometheusText(res->body);
  ASSERT_TRUE(parsed) << res->body;
  EXPECT_EQ(parsed->Value("krel_ad_connector_build_info{version=\"1.2.0\"}"), 1);
  EXPECT_EQ(parsed->Value("krel_ad_connector_runs_total{result=\"failure\"}"), 0);
  EXPECT_EQ(parsed->Value("krel_ad_connector_last_success_timestamp_seconds"), 0);
  EXPECT_EQ(parsed->Value("krel_ad_connector_run_in_progress"), 0);
  // The schedule is 0 3 * * *: the next 03:00, within a day.
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double next = parsed->Value("krel_ad_connector_next_run_timestamp_seconds").value_or(0);
  EXPECT_GT(next, now);
  // The distance depends on the time of day: at 02:59 the next run is 60 seconds away, at 03:01 it
  // is 86340. The extra 60 seconds are slack on top of the full day.
  EXPECT_LE(next, now + 24 * 3600 + 60);

  // An exit code of 0 shows that the service handled the signal and shut down in order, rather
  // than being killed by it.
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // Stopped with the service.
  EXPECT_FALSE(client.Get("/metrics"));
}

TEST_F(MetricsCliTest, AListenerThatCannotStartStopsTheService) {
  // A port taken by someone else.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at 0, so the kernel picks a free one and getsockname tells which. The socket
  // stays open until after the loop, since the port has to be taken while the service tries it.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  struct Case {
    std::string listen;
    std::string want;
  };
  const Case cases[] = {
      {fmt::format("127.0.0.1:{}", port),
       fmt::format("[ERRO] Sync.metrics.Start: metrics: cannot listen on 127.0.0.1:{} (is the port in use?)", port)},
      {"0.0.0.0:9464", "[ERRO] Sync.GetMetrics: problems in metrics configuration: [metrics.listen `0.0.0.0:9464` is "
                       "not a loopback address"},
  };
  for (const Case& c : cases) {
    Sections("metrics:\n  listen: \"" + c.listen + "\"\n");
    ProcessOptions options = ConnectorOptions();
    options.cwd = dir_.Dir().string();
    // The sync command runs until it is signalled, so a service that started by mistake would
    // otherwise keep the test waiting.
    options.timeout = 30s;
    ProcessResult r = RunProcess(ConnectorBinary(), {"sync", "-config", config_.Write(dir_)}, options);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("scheduler is started"), std::string::npos) << r.out;
    // This is the unix_sock_path from SetUp: a service that gave up must not leave its socket
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("connector.sock")));
  }
  ::close(taken);
}

}  // namespace
}  // namespace krel::metrics
