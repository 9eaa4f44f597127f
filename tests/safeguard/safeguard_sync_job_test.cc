// The deletion safeguard in the service's scheduled job, called directly: a
// real slapd, a fake integration API and the process-wide status record.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "status/app_status.h"
#include "safeguard/snapshot_state.h"
#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/log_capture.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "task/sync_job.h"

namespace krel::safeguard {
namespace {

using namespace krel::testing;

class SafeguardSyncJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status::AppStatus::Instance().ResetForTest();
    slapd_.AddUsers(1, 50);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
    config_.key = GenerateRSAKey(2048);
    config_.searching = UsersSearching();
    config_.extra = fmt::format(
        "integration:\n  uri: {}\n  token: job-token\nautomation:\n  schedule:\n    - 0 3 * * * full\n"
        "safeguard:\n  state_file: {}\n  max_drop_percent: 10\n",
        api_.URL("/upload"), state_file_);
    auto p = config::FlagStore::FromFlags({{"config", {config_.Write(dir_)}}});
    ASSERT_TRUE(p);
    provider_ = std::move(*p);
  }
  void TearDown() override { status::AppStatus::Instance().ResetForTest(); }

  bool Run() { return task::runSyncJob(base::Background(), *provider_, sync_log_); }

  std::vector<status::syncItem> Runs() {
    auto status = status::AppStatus::Instance().Snapshot();
    return status.syncs ? *status.syncs : std::vector<status::syncItem>{};
  }

  LogCapture log_;
  TempDir dir_;
  const std::string state_file_ = dir_.File("state.json");
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
  std::unique_ptr<config::FlagStore> provider_;
  const logger::Parameterized sync_log_{"Sync"};
};

// A scheduled run is refused as sync-once is, shows in the status as failed
// with the guard's reason, and the next due run tries again (and is refused
// again while the directory stays as it is).
TEST_F(SafeguardSyncJobTest, RefusedScheduledRunIsAFailedRunInTheStatus) {
  ASSERT_TRUE(Run()) << log_.Text();
  ASSERT_EQ(api_.RequestCount(), 1u);

  ASSERT_EQ(slapd_.DeleteUsers(1, 15), "");
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_FALSE(Run());
    EXPECT_EQ(api_.RequestCount(), 1u) << "a refused snapshot sends nothing";
  }
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].err, "");
  EXPECT_EQ(runs[0].count, 50u);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(runs[i].count, 0u);
    EXPECT_NE(runs[i].err.find("safeguard refused the snapshot: the snapshot has 35 users, the last accepted one ("
                               + runs[0].sync_id + ") had 50: 15 removed (30.0%), 0 added, 0 changed; more than "
                               "max_drop_percent 10%"),
              std::string::npos)
        << runs[i].err;
    EXPECT_NE(runs[i].err.find("-allow-drop true"), std::string::npos) << runs[i].err;
  }
  auto state = ReadSnapshotState(state_file_);
  ASSERT_TRUE(state && state->has_value());
  EXPECT_EQ((*state)->records, 50u);
  EXPECT_EQ((*state)->sync_id, runs[0].sync_id);

  // The service's line for each run gives what it would change, what it
  // read and left out, and what it sent.
  EXPECT_NE(log_.Text().find("Sync.run: run " + runs[0].sync_id + " success: 50 users; added 50, removed 0, "
                             "changed 0; 50 entries read, left out: 0 invalid e-mail, 0 domain not allowed, 0 skip "
                             "rule; 50 users sent in 1 of 1 packages ("),
            std::string::npos)
      << log_.Text();
  EXPECT_NE(log_.Text().find("Sync.run: run " + runs[1].sync_id + " refused: 35 users; added 0, removed 15, "
                             "changed 0; 35 entries read, left out: 0 invalid e-mail, 0 domain not allowed, 0 skip "
                             "rule; 0 users sent in 0 of 1 packages (0 bytes)\n"),
            std::string::npos)
      << log_.Text();
}

// A state file that cannot be used fails the run before the directory is
// read, and the status says which file.
TEST_F(SafeguardSyncJobTest, UnusableStateFileIsAFailedRunInTheStatus) {
  dir_.Write("state.json", "[]", 0600);
  EXPECT_FALSE(Run());
  EXPECT_EQ(api_.RequestCount(), 0u);
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].err, "safeguard state file " + state_file_ + " cannot be used: not a JSON object");
  EXPECT_NE(log_.Text().find("Sync.safeguard.GuardHooks"), std::string::npos) << log_.Text();
  EXPECT_NE(log_.Text().find("Sync.run: run failed before its snapshot was made\n"), std::string::npos)
      << log_.Text();
}

}  // namespace
}  // namespace krel::safeguard
