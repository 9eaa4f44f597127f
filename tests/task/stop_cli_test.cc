// How fast the service stops on SIGTERM, run as the built binary: idle, with
// idle clients on /metrics, and with a scheduled run stuck in the middle of
// a directory read. The bound asserted is generous (a loaded machine); the
// time taken is printed, for the record.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "support/connector_config.h"
#include "support/directory_stalls.h"
#include "support/eventually.h"
#include "support/fake_integration_api.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "util/unique_fd.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// Far above the half second the service needs, for a loaded machine: what
// fails this is a stop that waits on a client or a timer.
constexpr auto kStopBound = 1500ms;
constexpr int kIdleClients = 100;

class StopCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slapd_.AddUsers(1, kStallDirectoryUsers);
    ASSERT_EQ(slapd_.Start(), "");
  }

  // The service over the directory at `ldap_port`, with a schedule due at
  // every pass when `run` is set, serving /metrics when `serve` is.
  std::unique_ptr<Process> StartService(std::uint16_t ldap_port, bool run, bool serve = true) {
    ConnectorConfig config = UsersConfig(slapd_);
    config.ldap_port = ldap_port;
    config.params = fmt::format("unix_sock_path: {}\n", dir_.File("connector.sock"));
    config.extra = fmt::format(
        "integration:\n  uri: {}\n  token: stop-token\nautomation:\n  schedule:\n    - \"{} full\"\n{}",
        api_.URL("/upload"), run ? "0- * * * *" : "0 3 * * *",
        serve ? fmt::format("metrics:\n  listen: 127.0.0.1:{}\n", metrics_port_) : "");
    ProcessOptions options = ConnectorOptions();
    options.env["LOG_LEVEL"] = "-1";
    options.env["KREL_SCHEDULER_PASS_PERIOD_MS"] = "100";
    options.cwd = dir_.Dir().string();
    options.timeout = 120s;
    auto p = std::make_unique<Process>(ConnectorBinary(), std::vector<std::string>{"sync", "-config", config.Write(dir_)},
                                       options);
    EXPECT_TRUE(p->WaitForOutput("[INFO] Sync: scheduler is started", 30s)) << p->Output();
    return p;
  }

  // Sends SIGTERM and waits for the exit; the time it took.
  static std::chrono::milliseconds StopAndTime(Process& p, const char* what) {
    const auto signalled = std::chrono::steady_clock::now();
    p.Signal(SIGTERM);
    ProcessResult r = p.Wait();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
    std::printf("stop %s: %lld ms\n", what, static_cast<long long>(took.count()));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("[INFO] Sync: scheduler is stopped"), std::string::npos) << r.out;
    return took;
  }

  TempDir dir_;
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  const int metrics_port_ = FreeLoopbackPort();
};

TEST_F(StopCliTest, Idle) {
  for (bool serve : {false, true}) {
    auto p = StartService(slapd_.Port(), false, serve);
    EXPECT_LT(StopAndTime(*p, serve ? "idle, serving /metrics" : "idle"), kStopBound);
  }
}

TEST_F(StopCliTest, WithIdleMetricsClients) {
  auto p = StartService(slapd_.Port(), false);
  std::vector<util::UniqueFd> clients;
  for (int i = 0; i < kIdleClients; ++i) {
    clients.push_back(ConnectLoopback(metrics_port_));
    ASSERT_TRUE(clients.back().Valid()) << "client " << i;
  }
  EXPECT_LT(StopAndTime(*p, "with 100 idle /metrics clients"), kStopBound);
}

TEST_F(StopCliTest, WithAReadInProgress) {
  for (bool serve : {false, true}) {
    TcpRelay relay(slapd_.Port(), kIntoTheFirstPage, TcpRelay::Mode::kStall);
    auto p = StartService(relay.Port(), true, serve);
    ASSERT_TRUE(Eventually([&] { return relay.Stalled(); })) << p->Output();
    EXPECT_LT(StopAndTime(*p, serve ? "with a directory read in progress, serving /metrics"
                                    : "with a directory read in progress"),
              kStopBound);
  }
}

}  // namespace
}  // namespace krel::task
