/*
 * Checks what the status command prints, first by calling Status() in this process with a
 * config::General and a string stream, then by running the built binary with configuration files.
 * In the in-process tests the data starts in the process-wide AppStatus record, is served by a
 * UnixServer on a socket in a temporary directory, and comes back through Status as text. The
 * record must be filled and the server listening before Status asks, since a path where nobody
 * listens is reported as a stopped application, not as an error.
 */
#include "task/status.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>
#include <utility>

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
  // The record is one singleton for the whole process, so runs added by one test would show up in
  // the output of the next. It is cleared on both sides of each test.
  void SetUp() override { status::AppStatus::Instance().ResetForTest(); }
  void TearDown() override { status::AppStatus::Instance().ResetForTest(); }

  // Serves the present contents of AppStatus and returns what Status prints about them, so a test
  // fills the record before calling this. The server is held in a local until the answer has been
  // read.
  std::string StatusOutput() {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    config::General g;
    g.params.unix_sock_path = dir_.File("s.sock");
    auto server = status::UnixServer::Listen(logger::Parameterized("Sync"), ctx, g.params.unix_sock_path);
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
  // The start time differs from run to run, so only the fixed text around it is compared. In a
  // POSIX TZ string the sign counts westward: "<+03>-3" is three hours east of UTC, printed as
  // +03:00.
  EXPECT_TRUE(out.ends_with("+03:00\nlast start:        never\n")) << out;
}

TEST_F(StatusTest, RunsNewestFirstWithTheRecordedOffsetAndErrors) {
  auto& status = status::AppStatus::Instance();
  status.SetOnSync();
  // Adds six runs, with counts from 1499 (day 9) to 1504 (day 14). Five are expected back, newest
  // first, so day 9 must be missing. The half second in each time is dropped on output: 10.5
  // prints as 10.
  for (int day = 9; day <= 14; ++day) {
    auto t = util::ParseRFC3339(fmt::format("2026-12-{:02d}T03:00:10.5+03:00", day));
    status.AddSync(*t, static_cast<std::uint32_t>(1490 + day), day == 14 ? base::Error::New("unauthorized") : base::Error{},
                   fmt::format("uuid-{}", day));
  }
  std::string out = StatusOutput();
  // Cuts off the first line, the application start, whose time is not known in advance.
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
    // The case name is part of the path, so what one case leaves behind cannot affect the next.
    g.params.unix_sock_path = dir_.File(c.name + ".sock");
    c.leave(g.params.unix_sock_path);
    std::ostringstream out;
    base::Error err = Status(base::Background(), &g, out);
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(out.str(), "the application is not running\n");
    // A stopped service is an ordinary answer for this command, so nothing may be logged at error
    // level either.
    EXPECT_EQ(log_.Text().find("[ERRO]"), std::string::npos) << log_.Text();
  }
}

// The command's context is the process's root, which the first SIGINT or
// SIGTERM ends: a hung service must not keep the command waiting past it.
TEST_F(StatusTest, EndsWhenItsContextEndsWhileTheServiceHangs) {
  config::General g;
  g.params.unix_sock_path = dir_.File("hung.sock");
  // The kernel completes connections into the backlog without an accept, so Status gets past
  // connecting and blocks in its read.
  const int listener = krel::testing::ListenUnix(g.params.unix_sock_path, 16);  // never answers
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::ostringstream out;
  auto status = std::async(std::launch::async, [&, ctx = ctx] { return Status(ctx, &g, out); });
  // Cancelled before the read has begun, the command could end at another step, and the log line
  // expected below names the read.
  std::this_thread::sleep_for(200ms);  // the request is under way
  cancel();
  ASSERT_EQ(status.wait_for(10s), std::future_status::ready);
  base::Error err = status.get();
  EXPECT_TRUE(err.Is(base::ErrCanceled())) << err.Message();
  // A cancelled request says nothing about the service, so "not running" must not be printed.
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
  // The server lives in this process and the command runs in a child, so the record reaches the
  // command only through the socket.
  status::AppStatus::Instance().SetOnSync();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  config::General g;
  g.params.unix_sock_path = dir_.File("service.sock");
  auto server = status::UnixServer::Listen(logger::Parameterized("Sync"), ctx, g.params.unix_sock_path);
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
  // The service keeps running during both cases. The second answer therefore shows that the
  // command asks only the configured path and does not fall back to another.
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
  // Both commands below ask the machine's real default path, where a live service would change the
  // answer.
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

// Run by a user other than root, status says what is root's and to use
// sudo: the configuration file the packages install 0640, or else the
// service's socket. The command runs as nobody through setpriv.
TEST(StatusCliTest, AUserWhoMayNotAskIsToldToUseSudo) {
  const std::string setpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0 || !std::filesystem::exists(setpriv)) GTEST_SKIP() << "needs root and setpriv";
  struct Case {
    std::string name;
    // With 0640 the command already fails on opening the configuration. With 0644 it can read that
    // file and gets as far as the socket, which is 0600 in both cases.
    int config_mode;
    std::string line;  // SOCKET and CONFIG stand for the paths
  };
  const Case cases[] = {
      {"the configuration file", 0640,
       "[ERRO] provider.GetConfigIfSet: Error reading YAML file: open CONFIG: Permission denied; the configuration "
       "file is root's: run the command with sudo\n"},
      {"the socket", 0644,
       "[ERRO] RequestStatus.net.Dial: dial unix SOCKET: connect: Permission denied; the socket is root's: run it "
       "with sudo (sudo krel-ad-connector status)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The unprivileged user must be able to pass through the directory, or both cases would be
    // refused there and not at the file under test.
    std::filesystem::permissions(dir.Dir(), std::filesystem::perms(0755));
    const std::string socket = dir.File("krel.sock");
    // On Linux, connecting to a Unix socket needs write permission on its file. The socket has to
    // exist, so that the refusal is "Permission denied" and not a missing file.
    const int listener = krel::testing::ListenUnix(socket, 16);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::chmod(socket.c_str(), 0600), 0);
    const std::string config =
        dir.Write("ad-connector.yml", "params:\n  unix_sock_path: " + socket + "\n", c.config_mode);
    // Supplementary groups are cleared as well, since membership in root's group could still open
    // a 0640 file. setpriv replaces itself with the command, so the exit code is the command's
    // own.
    auto r = krel::testing::RunProcess(setpriv,
                                       {"--reuid=65534", "--regid=65534", "--clear-groups",
                                        krel::testing::ConnectorBinary(), "status", "-config", config},
                                       krel::testing::ConnectorOptions());
    std::string line = c.line;
    // The search is case-sensitive: SOCKET becomes the path, while "the socket is root's" stays as
    // written. A placeholder the line does not contain is skipped.
    for (const auto& [name, path] : {std::pair<std::string, std::string>{"SOCKET", socket}, {"CONFIG", config}}) {
      if (const std::size_t at = line.find(name); at != std::string::npos) line.replace(at, name.size(), path);
    }
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    // Both streams are searched together, so the test does not depend on which one carries the
    // message.
    EXPECT_NE((r.out + r.err).find(line), std::string::npos) << line << "\n" << r.out << r.err;
    ::close(listener);
  }
}

}  // namespace
}  // namespace krel::task
