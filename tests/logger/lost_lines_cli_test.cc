// Log lines the log file's disk has no room for are lost, and said to be:
// the service, run as the built binary with its log file on a tiny tmpfs
// that starts full, writes once there is room again one line that counts
// the lines it lost. The tmpfs is mounted in a mount namespace of the
// service's own (unshare), so it goes with the process; the test reaches it
// through /proc/PID/root.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "status/client.h"
#include "support/file_facts.h"
#include "support/connector_config.h"
#include "support/eventually.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::logger {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

TEST(LostLinesCliTest, AFullDiskCostsLinesAndTheFirstLineWrittenAgainCountsThem) {
  if (RunProcess("/usr/bin/unshare", {"-m", "true"}).exit_code != 0) {
    GTEST_SKIP() << "mounting a tmpfs in a mount namespace of its own needs root";
  }
  TempDir dir;
  const std::string mount_point = dir.File("logs");
  std::filesystem::create_directory(mount_point);
  ConnectorConfig config;
  config.ldap_port = 1;  // never asked: no run is due
  config.user_dn = "cn=reader,dc=pelloran,dc=local";
  config.password = "unused";
  config.base_dn = "dc=pelloran,dc=local";
  config.key = SharedRSAKey();
  config.searching = UsersSearching();
  config.params = fmt::format("unix_sock_path: {}\n", dir.File("connector.sock"));
  // A task no job serves: a line at every pass, to be lost or written.
  config.extra = fmt::format(
      "integration:\n  uri: http://127.0.0.1:1/upload\n  token: unused\n"
      "automation:\n  schedule:\n    - \"0- * * * * incremental\"\nlog_file: {}/service.log\n",
      mount_point);

  ProcessOptions options = ConnectorOptions();
  options.env["LOG_LEVEL"] = "-1";
  options.env["KREL_SCHEDULER_PASS_PERIOD_MS"] = "50";
  options.timeout = 120s;
  // The tmpfs starts full: the filler takes every page of it.
  Process p("/usr/bin/unshare",
            {"-m", "--propagation", "private", "sh", "-c",
             "mount -t tmpfs -o size=16k tmpfs \"$0\" && { head -c 1M /dev/zero > \"$0/filler\" 2>/dev/null; "
             "exec \"$@\"; }",
             mount_point, ConnectorBinary(), "sync", "-config", config.Write(dir)},
            options);
  const std::string seen = fmt::format("/proc/{}/root{}", p.pid(), mount_point);

  // The status socket answers only after the lines of the start (schedules,
  // the status server's start) were written, or lost.
  ASSERT_TRUE(Eventually([&] {
    auto status = status::RequestStatus(base::Background(), dir.File("connector.sock"));
    return status && status->is_running;
  }, 60s)) << p.Output();
  ASSERT_TRUE(std::filesystem::exists(seen + "/service.log"));
  EXPECT_EQ(testing::FileContent(seen + "/service.log"), "") << "the disk had room";

  std::filesystem::remove(seen + "/filler");
  ASSERT_TRUE(Eventually([&] { return testing::FileContent(seen + "/service.log").find("task not found") != std::string::npos; }))
      << testing::FileContent(seen + "/service.log");
  const std::string logged = testing::FileContent(seen + "/service.log");
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.out;

  // The first line says what came before it; the lines after it are whole.
  const std::string first = logged.substr(0, logged.find('\n'));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      first, m, std::regex(R"(\[ERRO\] logger: (\d+) log lines could not be written and are lost: No space left on device)")))
      << logged;
  // The status server answers once its start was logged, after the schedules;
  // the scheduler's lines may come before the disk has room again or after.
  EXPECT_GE(std::stoi(m[1]), 2) << "the start's lines: the schedules and the status server started";
  EXPECT_NE(logged.find("\n[INFO] scheduler.loop: [taskName:incremental] task not found\n"), std::string::npos)
      << logged;
}

}  // namespace
}  // namespace krel::logger
