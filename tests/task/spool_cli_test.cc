// Where sync-once keeps its full batches, run as the built binary against
// slapd: in the service's state directory, and a disk there that takes
// nothing fails the run before any package goes, saying why. The directory
// is a tmpfs that starts full, mounted in a mount namespace of the run's own
// (unshare), so it goes with the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"

namespace krel::task {
namespace {

using namespace krel::testing;

TEST(SpoolCliTest, AFullStateDirectoryFailsTheRunWithNothingSent) {
  if (RunProcess("/usr/bin/unshare", {"-m", "true"}).exit_code != 0) {
    GTEST_SKIP() << "mounting a tmpfs in a mount namespace of its own needs root";
  }
  SlapdFixture slapd;
  slapd.AddUsers(1, 1200);  // three packages of at most 499 records: two wait on disk
  ASSERT_EQ(slapd.Start(), "");
  FakeIntegrationAPI api;
  TempDir dir;
  const std::string state_dir = dir.File("state");
  std::filesystem::create_directory(state_dir);
  ConnectorConfig config = UsersConfig(slapd);
  config.params = "upload_file_max_records: 500\n";
  config.extra = fmt::format("integration:\n  uri: {}\n  token: spool-token\n", api.URL("/upload"));

  // Both with room and without: the first run shows the same command goes
  // through, so that the second fails for the disk alone.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "with room");
    ProcessOptions options = ConnectorOptions();
    options.env["LOG_LEVEL"] = "0";
    options.env["STATE_DIRECTORY"] = state_dir;
    options.cwd = dir.Dir().string();
    const std::string fill = full ? "head -c 1M /dev/zero > \"$0/filler\" 2>/dev/null; " : "";
    ProcessResult r = RunProcess(
        "/usr/bin/unshare",
        {"-m", "--propagation", "private", "sh", "-c",
         "mount -t tmpfs -o size=" + std::string(full ? "16k" : "1m") + " tmpfs \"$0\" && { " + fill +
             "exec \"$@\"; }",
         state_dir, ConnectorBinary(), "sync-once", "-config", config.Write(dir)},
        options);
    if (!full) {
      EXPECT_EQ(r.exit_code, 0) << r.out.substr(0, 4000);
      EXPECT_EQ(api.RequestCount(), 3u);
      continue;
    }
    EXPECT_EQ(r.exit_code, 1) << r.out.substr(0, 4000);
    EXPECT_EQ(api.RequestCount(), 3u) << "a package went from the run whose disk was full";
    EXPECT_NE(r.out.find(fmt::format("[ERRO] execute: sync-once failed: batch spool: writing batch 1 to the "
                                     "unlinked temporary file in {}: No space left on device; nothing was sent",
                                     state_dir)),
              std::string::npos)
        << r.out.substr(0, 4000);
    EXPECT_EQ(r.out.find("cannot be sent"), std::string::npos) << "the user is blamed for the disk";
  }
  EXPECT_TRUE(std::filesystem::is_empty(state_dir)) << "the runs left a file behind";
}

}  // namespace
}  // namespace krel::task
