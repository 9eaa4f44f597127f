#include "task/status.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "status/unix_server.h"
#include "status/app_status.h"
#include "support/log_capture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/unix_socket.h"

namespace krel::task {
namespace {

using krel::testing::LogCapture;
using krel::testing::TempDir;
using namespace std::chrono_literals;

class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override { status::AppStatus::Instance().ResetForTest(); }
  void TearDown() override { status::AppStatus::Instance().ResetForTest(); }

  std::string StatusOutput() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    config::General g;
    g.params.unix_sock_path = dir_.File("s.sock");
    auto server = status::UnixServer::Listen(logger::Parameterized("Sync"), ctx, g);
    EXPECT_TRUE(server);
    std::ostringstream out;
    base::Error err = Status(ctx, &g, out);
    EXPECT_FALSE(err) << err.Message();
    cancel();
    return out.str();
  }

  LogCapture log_;
  TempDir dir_;
};

TEST_F(StatusTest, NotRunningWithoutASocketFile) {
  config::General g;
  g.params.unix_sock_path = dir_.File("absent.sock");
  std::ostringstream out;
  EXPECT_FALSE(Status(base::Background(), &g, out));
  EXPECT_EQ(out.str(), "the application is not running\n");
}

TEST_F(StatusTest, RunningWithoutRuns) {
  ::setenv("TZ", "<+03>-3", 1);
  ::tzset();
  status::AppStatus::Instance().SetOnSync();
  std::string out = StatusOutput();
  EXPECT_TRUE(out.starts_with("application start: ")) << out;
  EXPECT_TRUE(out.ends_with("+03:00\nlast start:        never\n")) << out;
}

TEST_F(StatusTest, RunsNewestFirstWithTheRecordedOffsetAndErrors) {
  auto& status = status::AppStatus::Instance();
  status.SetOnSync();
  for (int day = 9; day <= 14; ++day) {
    auto t = util::ParseRFC3339(fmt::format("2026-12-{:02d}T03:00:10.5+03:00", day));
    status.AddSync(*t, static_cast<std::uint32_t>(1490 + day), day == 14 ? base::Error::New("unauthorized") : base::Error{},
                   fmt::format("uuid-{}", day));
  }
  std::string out = StatusOutput();
  auto body = out.substr(out.find('\n') + 1);
  EXPECT_EQ(body,
            "last starts:\n"
            "1) 2026-12-14T03:00:10+03:00, users: 1504, syncID: uuid-14, err: unauthorized\n"
            "2) 2026-12-13T03:00:10+03:00, users: 1503, syncID: uuid-13\n"
            "3) 2026-12-12T03:00:10+03:00, users: 1502, syncID: uuid-12\n"
            "4) 2026-12-11T03:00:10+03:00, users: 1501, syncID: uuid-11\n"
            "5) 2026-12-10T03:00:10+03:00, users: 1500, syncID: uuid-10\n");
}

// Whatever is left at the path when no service listens there: a socket file
// of a service that died, a regular file, a directory.
TEST_F(StatusTest, NotRunningWhenNothingListensAtThePath) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> leave;
  };
  const Case cases[] = {
      {"stale socket", [](const std::string& path) { krel::testing::LeaveStaleSocket(path); }},
      {"regular file", [](const std::string& path) { std::ofstream(path) << "not a socket"; }},
      {"directory", [](const std::string& path) { std::filesystem::create_directory(path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::General g;
    g.params.unix_sock_path = dir_.File(c.name + ".sock");
    c.leave(g.params.unix_sock_path);
    std::ostringstream out;
    base::Error err = Status(base::Background(), &g, out);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(out.str(), "the application is not running\n");
    EXPECT_EQ(log_.Text().find("[ERRO]"), std::string::npos) << log_.Text();
  }
}

// The command's context is the process's root, which the first SIGINT or
// SIGTERM ends: a hung service must not keep the command waiting past it.
TEST_F(StatusTest, EndsWhenItsContextEndsWhileTheServiceHangs) {
  config::General g;
  g.params.unix_sock_path = dir_.File("hung.sock");
  const int listener = krel::testing::ListenUnix(g.params.unix_sock_path, 16);  // never answers
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::ostringstream out;
  auto status = std::async(std::launch::async, [&, ctx = ctx] { return Status(ctx, &g, out); });
  std::this_thread::sleep_for(200ms);  // the request is under way
  cancel();
  ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
  base::Error err = status.get();
  EXPECT_TRUE(err.Is(base::ErrCanceled())) << err.Message();
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(log_.Text().find("Status.core.RequestStatus.NESTED: read unix " + g.params.unix_sock_path +
                             ": context canceled"),
            std::string::npos)
      << log_.Text();
  ::close(listener);
}

// The command asks at the socket its configuration names: a service that
// listens elsewhere than the fixed path is found, not taken for stopped.
TEST_F(StatusTest, CommandAsksTheSocketItsConfigurationNames) {
  status::AppStatus::Instance().SetOnSync();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  config::General g;
  g.params.unix_sock_path = dir_.File("service.sock");
  auto server = status::UnixServer::Listen(logger::Parameterized("Sync"), ctx, g);
  ASSERT_TRUE(server);
  auto config_at = [&](const std::string& name, const std::string& socket) {
    return dir_.Write(name, "params:\n  unix_sock_path: " + socket + "\n");
  };
  const std::string config = config_at("ad-connector.yml", g.params.unix_sock_path);
  const std::string elsewhere = config_at("elsewhere.yml", dir_.File("none.sock"));
  struct Case {
    std::string config;
    std::string out_start;
  };
  const Case cases[] = {
      {config, "application start: "},
      {elsewhere, "the application is not running\n"},
  };
  krel::testing::ProcessOptions options;
  options.env = {{"LOG_LEVEL", "1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    auto r = krel::testing::RunProcess(krel::testing::ConnectorBinary(), {"status", "-config", c.config}, options);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(c.out_start)) << r.out;
  }
  cancel();
}

TEST(StatusCliTest, DefaultSocketPathWhenNothingRuns) {
  if (std::filesystem::exists(config::kDefaultUnixSockPath)) GTEST_SKIP() << "a service socket exists here";
  krel::testing::ProcessOptions options;
  options.env = {{"LOG_LEVEL", "1"}};
  auto r = krel::testing::RunProcess(krel::testing::ConnectorBinary(), {"status", "-config", ""}, options);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "the application is not running\n");

  // No -config and no file at the default path: no configuration to read,
  // and the fixed path is asked.
  if (std::filesystem::exists(config::kDefaultConfigPath)) GTEST_SKIP() << "a configuration is installed here";
  auto bare = krel::testing::RunProcess(krel::testing::ConnectorBinary(), {"status"}, options);
  EXPECT_EQ(bare.exit_code, 0) << bare.out << bare.err;
  EXPECT_EQ(bare.out, "the application is not running\n");
}

}  // namespace
}  // namespace krel::task
