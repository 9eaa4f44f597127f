// The scheduled synchronisation job, called directly: a real slapd, a fake
// integration API and the process-wide status record.
#include "task/sync_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "status/app_status.h"
#include "support/connector_config.h"
#include "support/directory_stalls.h"
#include "support/fake_integration_api.h"
#include "support/log_capture.h"
#include "support/slapd_fixture.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "util/time_format.h"

namespace krel::task {
namespace {

using namespace krel::testing;

class SyncJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status::AppStatus::Instance().ResetForTest();
    slapd_.AddUsers(1, 2000);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
    config_.key = GenerateRSAKey(2048);
    config_.searching = UsersSearching();
    config_.extra = fmt::format("integration:\n  uri: {}\n  token: job-token\nautomation:\n  schedule:\n    - 0 3 * * * full\n",
                                api_.URL("/upload"));
    api_.SetEnvelopeOpener(
        [key = config_.key](std::string_view bytes) { return encrypt::OpenEnvelope(key.get(), bytes); });
  }
  void TearDown() override { status::AppStatus::Instance().ResetForTest(); }

  std::unique_ptr<config::FlagStore> Provider(const std::string& config_path) {
    auto p = config::FlagStore::FromFlags({{"config", {config_path}}});
    EXPECT_TRUE(p);
    return p ? std::move(*p) : nullptr;
  }

  LogCapture log_;
  TempDir dir_;
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
  const logger::Parameterized sync_log_{"Sync"};
};

TEST_F(SyncJobTest, UploadsWithTheScheduleCauseAndComingRuns) {
  auto provider = Provider(config_.Write(dir_));
  ASSERT_TRUE(runSyncJob(base::Background(), *provider, sync_log_)) << log_.Text();

  auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].parts.size(), 1u);
  EXPECT_EQ(requests[0].parts[0].file_name, "1");
  ASSERT_TRUE(requests[0].parts[0].opened && *requests[0].parts[0].opened);
  auto view = sync::ReadPackage(**requests[0].parts[0].opened);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_EQ(view->records.size(), 2000u);
  YAML::Node meta = YAML::Load(view->metadata);
  EXPECT_EQ(meta["cause"].as<std::string>(), "schedule");
  // The next five 03:00 runs, one day apart.
  ASSERT_EQ(meta["future_schedules"].size(), 5u) << view->metadata;
  std::int64_t previous = 0;
  for (const auto& node : meta["future_schedules"]) {
    auto t = util::ParseRFC3339(node.as<std::string>());
    ASSERT_TRUE(t) << node.as<std::string>();
    EXPECT_NE(node.as<std::string>().find("T03:00:"), std::string::npos) << node.as<std::string>();
    if (previous != 0) {
      EXPECT_EQ(t->unix_seconds - previous, 24 * 3600);
    }
    previous = t->unix_seconds;
  }

  auto status = status::AppStatus::Instance().Snapshot();
  ASSERT_TRUE(status.syncs);
  ASSERT_EQ(status.syncs->size(), 1u);
  EXPECT_EQ((*status.syncs)[0].count, 2000u);
  EXPECT_EQ((*status.syncs)[0].err, "");
  EXPECT_EQ((*status.syncs)[0].sync_id, meta["sync_id"].as<std::string>());
}

// Package 2 of 5 is refused: the run is recorded under the packages' sync
// ID, with the records of the refused batch counted and the refusal as its
// error.
TEST_F(SyncJobTest, FailedUploadIsRecordedWithTheBatchThatFailed) {
  config_.params = "upload_file_max_records: 500\n";
  api_.QueueAnswer(Answer{});
  api_.QueueAnswer(Answer{503, "busy", "text/plain"});
  auto provider = Provider(config_.Write(dir_));
  EXPECT_FALSE(runSyncJob(base::Background(), *provider, sync_log_)) << log_.Text();
  auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[0].parts.size() == 1 && requests[0].parts[0].opened && *requests[0].parts[0].opened);
  auto view = sync::ReadPackage(**requests[0].parts[0].opened);
  ASSERT_TRUE(view) << view.error().Message();

  auto status = status::AppStatus::Instance().Snapshot();
  ASSERT_TRUE(status.syncs && status.syncs->size() == 1u);
  const status::syncItem& run = status.syncs->back();
  EXPECT_EQ(run.count, 998u);
  EXPECT_NE(run.err.find("server is temporarily unavailable"), std::string::npos) << run.err;
  EXPECT_EQ(run.sync_id, YAML::Load(view->metadata)["sync_id"].as<std::string>());
}

TEST_F(SyncJobTest, EveryRunReadsTheFileAgain) {
  std::string path = config_.Write(dir_);
  auto provider = Provider(path);
  ASSERT_TRUE(runSyncJob(base::Background(), *provider, sync_log_));

  // A file that can no longer be read fails the next run, logged, no upload.
  std::filesystem::remove(path);
  EXPECT_FALSE(runSyncJob(base::Background(), *provider, sync_log_));
  EXPECT_EQ(api_.RequestCount(), 1u);
  EXPECT_NE(log_.Text().find("Sync.provider.GetConfig"), std::string::npos) << log_.Text();

  // An edited file is used as it now stands.
  config_.params = "filtering_not_allowed_domains: true\n";
  config_.searching = R"(- base_dn: ou=users,dc=pelloran,dc=local
  filter: (uid=user7)
  domain_name: pelloran.local
  attribute_mapping:
    user_id: uid
    email: mail
    name_attrs: [cn]
)";
  config_.Write(dir_);
  ASSERT_TRUE(runSyncJob(base::Background(), *provider, sync_log_));
  auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_TRUE(requests[1].parts.size() == 1 && requests[1].parts[0].opened && *requests[1].parts[0].opened);
  auto view = sync::ReadPackage(**requests[1].parts[0].opened);
  ASSERT_TRUE(view);
  ASSERT_EQ(view->records.size(), 1u);
  EXPECT_TRUE(view->records[0].starts_with("user7;")) << view->records[0];
}

// The password and the token are read once, at the start of each run: a
// replaced file is read by the next run.
TEST_F(SyncJobTest, ReplacedPasswordAndTokenFilesTakeEffectAtTheNextRun) {
  const std::string token_file = dir_.Write("token", "first-token\n", 0600);
  config_.extra = fmt::format(
      "integration:\n  uri: {}\n  token_file: {}\nautomation:\n  schedule:\n    - 0 3 * * * full\n",
      api_.URL("/upload"), token_file);
  config_.password = "not-the-reader-password";
  auto provider = Provider(config_.Write(dir_));
  EXPECT_FALSE(runSyncJob(base::Background(), *provider, sync_log_));
  EXPECT_EQ(api_.RequestCount(), 0u);

  config_.password = SlapdFixture::kReaderPassword;
  config_.Write(dir_);
  dir_.Write("token", "second-token\n", 0600);
  ASSERT_TRUE(runSyncJob(base::Background(), *provider, sync_log_)) << log_.Text();
  auto requests = api_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("X-Client-Access-Token"), "second-token");
}

// The directory stops answering in the middle of the first page of a
// scheduled run, then answers again. The stalled run ends at the read limit
// and uploads nothing, not even the users read so far; it is recorded as
// failed with its error; the next run of the same service reads everything
// and is recorded after it.
TEST_F(SyncJobTest, RunStalledMidSearchFailsAtTheReadLimitAndTheNextRunSucceeds) {
  TcpRelay relay(slapd_.Port(), kIntoTheFirstPage, TcpRelay::Mode::kStall);
  config_.ldap_port = relay.Port();
  auto provider = Provider(config_.Write(dir_));
  EXPECT_FALSE(runSyncJob(base::Background(), *provider, sync_log_, std::chrono::seconds(2))) << log_.Text();
  EXPECT_TRUE(relay.Stalled());
  EXPECT_EQ(api_.RequestCount(), 0u);
  EXPECT_NE(log_.Text().find("Sync.GetUsers.NESTED"), std::string::npos) << log_.Text();
  auto failed = status::AppStatus::Instance().Snapshot();
  ASSERT_TRUE(failed.syncs && failed.syncs->size() == 1u) << log_.Text();
  EXPECT_EQ((*failed.syncs)[0].err, "context deadline exceeded");
  EXPECT_EQ((*failed.syncs)[0].count, 0u);

  config_.ldap_port = slapd_.Port();
  config_.Write(dir_);
  ASSERT_TRUE(runSyncJob(base::Background(), *provider, sync_log_)) << log_.Text();
  ASSERT_EQ(api_.RequestCount(), 1u);
  auto status = status::AppStatus::Instance().Snapshot();
  ASSERT_TRUE(status.syncs && status.syncs->size() == 2u);
  EXPECT_EQ((*status.syncs)[0].err, "context deadline exceeded");
  EXPECT_EQ((*status.syncs)[1].err, "");
  EXPECT_EQ((*status.syncs)[1].count, 2000u);
  EXPECT_NE((*status.syncs)[1].sync_id, (*status.syncs)[0].sync_id);
}

// A run whose directory cannot be read at all makes no package, yet the
// status shows it as a failed run with its reason.
TEST_F(SyncJobTest, RunThatCannotReadTheDirectoryIsRecordedAsFailed) {
  slapd_.Stop();
  auto provider = Provider(config_.Write(dir_));
  EXPECT_FALSE(runSyncJob(base::Background(), *provider, sync_log_));
  EXPECT_EQ(api_.RequestCount(), 0u);
  auto status = status::AppStatus::Instance().Snapshot();
  ASSERT_TRUE(status.syncs);
  ASSERT_EQ(status.syncs->size(), 1u);
  EXPECT_EQ(status.syncs->back().count, 0u);
  EXPECT_NE(status.syncs->back().err.find("Can't contact LDAP server"), std::string::npos)
      << status.syncs->back().err;
}

}  // namespace
}  // namespace krel::task
