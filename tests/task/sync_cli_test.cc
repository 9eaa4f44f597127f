// The service command sync, run as the built binary: scheduled runs against a
// real slapd and a fake integration API, the status socket, start-up
// failures, the log file, stopping by signal, and what it tells systemd.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <yaml-cpp/yaml.h>

#include "sync/package_format.h"
#include "status/client.h"
#include "encrypt/envelope_open.h"
#include "support/eventually.h"
#include "support/file_facts.h"
#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/notify_socket.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// The scheduler's pass period for these runs, instead of its 30 s: the first
// pass then comes a second after start, so a test waits for a run, not for
// the period.
constexpr const char* kTestPassPeriodMs = "1000";
// Long enough for the scheduler's first pass and a run on a busy machine;
// only a bound on waiting, never a measured duration.
constexpr auto kPassLimit = 150s;

class SyncCliTest : public ::testing::Test {
 protected:
  // A configuration for the service; the directory is only needed by tests
  // that let a run happen.
  void Configure(const std::string& automation) {
    config_ = ReaderConfig(slapd_);
    config_.key = SharedRSAKey();
    config_.searching = UsersSearching();
    config_.params = fmt::format("unix_sock_path: {}\n", Socket());
    config_.extra = fmt::format("integration:\n  uri: {}\n  token: service-token\n", api_.URL("/upload")) + automation;
    api_.SetEnvelopeOpener([](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
  }

  void StartDirectory(int users) {
    slapd_.AddUsers(1, users);
    ASSERT_EQ(slapd_.Start(), "");
  }

  std::string Socket() const { return dir_.File("connector.sock"); }

  ProcessOptions Options() const {
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"},
                   {"LOG_LEVEL", "-1"},
                   {"CLI_MODE", std::nullopt},
                   {"KREL_SCHEDULER_PASS_PERIOD_MS", kTestPassPeriodMs}};
    options.cwd = dir_.Dir().string();
    options.timeout = kPassLimit;
    return options;
  }

  std::unique_ptr<Process> StartSync(const ProcessOptions& options) {
    return std::make_unique<Process>(ConnectorBinary(), std::vector<std::string>{"sync", "-config", config_.Write(dir_)},
                                     options);
  }
  std::unique_ptr<Process> StartSync() { return StartSync(Options()); }

  // Options that make the service believe systemd started it, with a
  // watchdog of `watchdog_usec` microseconds.
  ProcessOptions UnderSystemd(const NotifySocket& notify, const std::string& watchdog_usec) const {
    ProcessOptions options = Options();
    options.env["NOTIFY_SOCKET"] = notify.Path();
    options.env["WATCHDOG_USEC"] = watchdog_usec;
    options.env["WATCHDOG_PID"] = std::nullopt;
    return options;
  }

  // Stops the service with SIGTERM and checks that it went cleanly.
  ProcessResult Stop(Process& p) {
    p.Signal(SIGTERM);
    return Stopped(p);
  }
  // Waits for a service already sent its one SIGTERM (a second one would end
  // it at once) and checks that it went cleanly.
  ProcessResult Stopped(Process& p) {
    ProcessResult r = p.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(std::filesystem::exists(Socket())) << "socket file left behind";
    return r;
  }

  TempDir dir_;
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

TEST_F(SyncCliTest, RunsADueScheduleAndReportsItOnTheSocket) {
  StartDirectory(30);
  // The incremental line comes first: after starting a run the loop pauses
  // before it looks at the next line.
  Configure("automation:\n  schedule:\n    - \"0- * * * * incremental\"\n    - \"0- * * * * full\"\n");
  auto p = StartSync();
  ASSERT_TRUE(p->WaitForOutput("[INFO] Sync: scheduler is started", 30s)) << p->Wait().out;
  ASSERT_TRUE(std::filesystem::exists(Socket()));

  // Before any run: running, no runs yet.
  auto before = status::RequestStatus(base::Background(), Socket());
  ASSERT_TRUE(before) << before.error().Message();
  EXPECT_TRUE(before->is_running);
  EXPECT_FALSE(before->start_at.IsZero());
  EXPECT_TRUE(!before->syncs || before->syncs->empty());

  ASSERT_TRUE(api_.WaitForRequests(1, kPassLimit));
  // The run is recorded once its last upload has returned.
  status::AppStatusSnapshot status;
  std::string status_failure;
  Eventually(
      [&] {
        auto s = status::RequestStatus(base::Background(), Socket());
        if (!s) {
          status_failure = s.error().Message();
          return true;
        }
        status = *s;
        return status.syncs && !status.syncs->empty();
      },
      30s);
  ASSERT_EQ(status_failure, "");
  ASSERT_TRUE(status.syncs && status.syncs->size() == 1u);
  EXPECT_EQ((*status.syncs)[0].count, 30u);
  EXPECT_EQ((*status.syncs)[0].err, "");
  EXPECT_EQ((*status.syncs)[0].sync_id.size(), 36u);

  auto requests = api_.Requests();
  ASSERT_GE(requests.size(), 1u);
  ASSERT_EQ(requests[0].parts.size(), 1u);
  EXPECT_EQ(requests[0].parts[0].file_name, "1");
  ASSERT_TRUE(requests[0].parts[0].opened && *requests[0].parts[0].opened);
  auto view = sync::ReadPackage(**requests[0].parts[0].opened);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->records.size(), 30u);
  YAML::Node meta = YAML::Load(view->metadata);
  EXPECT_EQ(meta["cause"].as<std::string>(), "schedule");
  EXPECT_EQ(meta["future_schedules"].size(), 5u) << view->metadata;
  EXPECT_EQ(meta["sync_id"].as<std::string>(), (*status.syncs)[0].sync_id);

  // No job is registered for the incremental task.
  EXPECT_TRUE(p->WaitForOutput("[taskName:incremental] task not found", 10s));

  ProcessResult r = Stop(*p);
  EXPECT_NE(r.out.find("[INFO] Sync: schedules: 0- * * * * incremental, 0- * * * * full\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[INFO] Sync: pass period: 1000 ms, set by KREL_SCHEDULER_PASS_PERIOD_MS\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[INFO] Sync: scheduler is stopped"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("service-token"), std::string::npos);
}

TEST_F(SyncCliTest, StopDuringAnUploadExitsCleanly) {
  StartDirectory(5);
  Configure("automation:\n  schedule:\n    - \"0- * * * * full\"\n");
  api_.SetNeverAnswer(true);
  auto p = StartSync();
  ASSERT_TRUE(p->WaitForOutput("[INFO] Sync: scheduler is started", 30s)) << p->Wait().out;
  ASSERT_TRUE(api_.WaitForRequests(1, kPassLimit));
  ProcessResult r = Stop(*p);
  EXPECT_NE(r.out.find("[INFO] Sync: scheduler is stopped"), std::string::npos) << r.out;
  // The abandoned upload fails the run; it is not reported as a success.
  EXPECT_NE(r.out.find("Sync.GetUsers.NESTED"), std::string::npos) << r.out;
}

TEST_F(SyncCliTest, LogFileTakesTheServiceLines) {
  Configure("automation:\n  schedule:\n    - \"0 3 * * * full\"\n");
  std::string log_file = dir_.File("service.log");
  config_.extra += fmt::format("log_file: {}\n", log_file);
  auto p = StartSync();
  Eventually([&] { return testing::FileContent(log_file).find("scheduler is started") != std::string::npos; }, 30s);
  ASSERT_NE(testing::FileContent(log_file).find("[INFO] Sync: scheduler is started"), std::string::npos) << testing::FileContent(log_file);
  ASSERT_TRUE(std::filesystem::exists(Socket()));
  ProcessResult r = Stop(*p);
  std::string logged = testing::FileContent(log_file);
  EXPECT_NE(logged.find("[INFO] Sync: schedules: 0 3 * * * full\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find("[INFO] Sync: scheduler is stopped"), std::string::npos) << logged;
  // Only the dispatcher's line, written before the switch, reaches standard output.
  EXPECT_EQ(r.out.find("Sync"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("UnixServer"), std::string::npos) << r.out;
}

TEST_F(SyncCliTest, TellsSystemdReadyHeartbeatAndStopping) {
  Configure("automation:\n  schedule:\n    - \"0 3 * * * full\"\n");
  NotifySocket notify(dir_.File("notify.sock"));
  // A heartbeat every second: half of the watchdog's two.
  // The service's own 30 s pass period: the beats must come through it.
  ProcessOptions options = UnderSystemd(notify, "2000000");
  options.env["KREL_SCHEDULER_PASS_PERIOD_MS"] = std::nullopt;
  auto p = StartSync(options);

  ASSERT_TRUE(notify.WaitForLine("READY=1", 30s)) << p->Wait().out;
  // Ready means ready: the status socket is there and answers.
  ASSERT_TRUE(std::filesystem::exists(Socket()));
  auto status = status::RequestStatus(base::Background(), Socket());
  ASSERT_TRUE(status) << status.error().Message();
  EXPECT_TRUE(status->is_running);
  // Logged before READY was sent, so the line is already in the pipe.
  EXPECT_TRUE(p->WaitForOutput("[INFO] Sync: scheduler is started", 5s)) << p->Output();

  // The loop's first pass is 30 s away; the beats come through that pause.
  // Unsliced, a single beat would come in this bound.
  ASSERT_TRUE(notify.WaitForLine("WATCHDOG=1", 25s, 5)) << fmt::format("{}", fmt::join(notify.Received(), " | "));
  EXPECT_EQ(notify.CountLine("STOPPING=1"), 0);

  p->Signal(SIGTERM);
  EXPECT_TRUE(notify.WaitForLine("STOPPING=1", 30s)) << fmt::format("{}", fmt::join(notify.Received(), " | "));
  ProcessResult r = Stopped(*p);
  EXPECT_NE(r.out.find("[INFO] Sync: scheduler is stopped"), std::string::npos) << r.out;
  notify.Drain();
  EXPECT_EQ(notify.CountLine("READY=1"), 1);
  EXPECT_EQ(notify.CountLine("STOPPING=1"), 1);
  // The service had nothing to say about the manager: every send went through.
  EXPECT_EQ(r.out.find("sd_notify failed"), std::string::npos) << r.out;
}

TEST_F(SyncCliTest, StartFailures) {
  struct Case {
    std::string automation;
    bool stale_socket;
    std::string want;
    std::string pass_period = kTestPassPeriodMs;
  };
  const std::string daily = "automation:\n  schedule:\n    - \"0 3 * * * full\"\n";
  const Case cases[] = {
      {"", false, "[ERRO] Sync.GetAutomation: launch schedule not specified"},
      {daily, true, "[ERRO] Sync.core.NewUnixServer: "},
      {"automation:\n  schedule:\n    - \"99 3 * * * full\"\n", false, "[DEBU] Sync.scheduler.New.NESTED: "},
      // A period in another unit than the variable's is refused, not misread.
      {daily, false,
       "[ERRO] Sync.passPeriodFromEnv: invalid value of environment variable KREL_SCHEDULER_PASS_PERIOD_MS=30s. "
       "Can be a whole number of milliseconds from 1 to 86400000\n",
       "30s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::filesystem::remove(Socket());
    if (c.stale_socket) dir_.Write("connector.sock", "");
    Configure(c.automation);
    // Started as systemd would: a failed start must not claim readiness.
    NotifySocket notify(dir_.File("notify.sock"));
    ProcessOptions options = UnderSystemd(notify, "2000000");
    options.env["KREL_SCHEDULER_PASS_PERIOD_MS"] = c.pass_period;
    ProcessResult r = RunProcess(ConnectorBinary(), {"sync", "-config", config_.Write(dir_)}, options);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("scheduler is started"), std::string::npos) << r.out;
    // A file found at the path is not ours to remove; one we made is gone.
    EXPECT_EQ(std::filesystem::exists(Socket()), c.stale_socket) << c.want;
    notify.Drain();
    EXPECT_EQ(notify.CountLine("READY=1"), 0) << c.want;
  }
}

}  // namespace
}  // namespace krel::task
