// sync-once end to end: the built binary reads a real slapd and uploads to a
// fake integration API, which opens every envelope with the test's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;

// Written into the config as the integration token, so it must come back in each upload's
// X-Client-Access-Token header; the first test also checks that it stays out of the run's output.
constexpr const char* kSyncOnceToken = "sync-once-token-secret";

// One user of each kind the filters tell apart, besides the generated ones.
constexpr const char* kFilterEntries = R"(dn: uid=bad1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: bad1
cn: Bad One
sn: One
mail: not an address

dn: uid=ext1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: ext1
cn: External
sn: Partner
mail: ext1@other.org
)";

// Call StartDirectory first, adjust config_ next, then run SyncOnce, which writes the config file
// as it stands at that moment. A test may repeat the last two steps against the same directory and
// API.
class SyncOnceCliTest : public ::testing::Test {
 protected:
  // A failed ASSERT here returns from this helper only, so the test body still goes on.
  void StartDirectory(int users, const std::string& ldif = "") {
    if (users > 0) slapd_.AddUsers(1, users);
    if (!ldif.empty()) slapd_.AddLDIF(ldif);
    ASSERT_EQ(slapd_.Start(), "");
    // Replaces the whole of config_, so a test's own params or searching must be set after
    // StartDirectory or they are lost.
    config_ = ReaderConfig(slapd_);
    config_.key = SharedRSAKey();
    config_.searching = UsersSearching("(objectClass=inetOrgPerson)");
    config_.extra = fmt::format("integration:\n  uri: {}\n  token: {}\n", api_.URL("/upload"), kSyncOnceToken);
    api_.SetEnvelopeOpener(
        [](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
  }

  ProcessResult SyncOnce() {
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "-1"}, {"CLI_MODE", std::nullopt}};
    options.cwd = dir_.Dir().string();
    return RunProcess(ConnectorBinary(), {"sync-once", "-config", config_.Write(dir_)}, options);
  }

  // The packages the API received, opened and taken apart, in arrival order.
  std::vector<sync::PackageView> Received(std::size_t first = 0) {
    std::vector<sync::PackageView> out;
    auto requests = api_.Requests();
    for (std::size_t i = first; i < requests.size(); ++i) {
      const RecordedRequest& r = requests[i];
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.Header("X-Client-Access-Token"), kSyncOnceToken);
      EXPECT_EQ(r.parts.size(), 1u);
      if (r.parts.empty()) continue;
      const RecordedPart& part = r.parts[0];
      // Part names restart at 1 in each run: with first = 4, the request at index 4 must be named
      // "1".
      EXPECT_EQ(part.file_name, std::to_string(i - first + 1));
      EXPECT_TRUE(part.opened && *part.opened) << "package " << i + 1 << " is not an envelope for our key";
      // Two layers: whether an opener result exists, and whether opening succeeded. Both must hold
      // before the double dereference below.
      if (!part.opened || !*part.opened) continue;
      // An envelope never carries the package in the clear.
      EXPECT_EQ(part.bytes.find("id;email;name;position;status"), std::string::npos);
      auto view = sync::ReadPackage(**part.opened);
      EXPECT_TRUE(view) << view.error().Message();
      if (view) out.push_back(*view);
    }
    return out;
  }

  static std::vector<std::string> Ids(const std::vector<sync::PackageView>& packages) {
    std::vector<std::string> ids;
    for (const auto& p : packages) {
      // The id is the text before the first semicolon; a line without one is taken whole, since
      // substr accepts npos as a length.
      for (const auto& l : p.records) ids.push_back(l.substr(0, l.find(';')));
    }
    // Sorted so that comparisons don't depend on the order in which the directory returned the
    // users; duplicates stay in.
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  TempDir dir_;
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

TEST_F(SyncOnceCliTest, UploadsEveryPackageInOrder) {
  StartDirectory(1200);
  config_.params = "upload_file_max_records: 500\n";
  ProcessResult r = SyncOnce();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("data has been sent\n"), std::string::npos) << r.out;
  // The file has no schedules: the check says so and the run goes on.
  EXPECT_NE(r.out.find("launch schedule not specified"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kSyncOnceToken), std::string::npos);

  auto packages = Received();
  ASSERT_EQ(packages.size(), 3u);
  // A limit of 500 leaves room for 499 user records in a package, so 1200 users split into 499 +
  // 499 + 202.
  const std::size_t want[] = {499, 499, 202};
  std::string sync_id;
  for (std::size_t i = 0; i < packages.size(); ++i) {
    EXPECT_EQ(packages[i].records.size(), want[i]);
    YAML::Node meta = YAML::Load(packages[i].metadata);
    EXPECT_EQ(meta["cause"].as<std::string>(), "sync-once");
    EXPECT_EQ(meta["current_batch"].as<std::size_t>(), i + 1);
    EXPECT_EQ(meta["total_batch"].as<int>(), 3);
    EXPECT_EQ(meta["is_last"].as<bool>(), i == 2);
    // Presence is checked apart from size, so that a missing key is told from an empty list.
    ASSERT_TRUE(meta["future_schedules"]) << packages[i].metadata;
    EXPECT_EQ(meta["future_schedules"].size(), 0u) << packages[i].metadata;
    // The first package sets the id that the others must share, which ties the batches to one run.
    if (i == 0) sync_id = meta["sync_id"].as<std::string>();
    EXPECT_EQ(meta["sync_id"].as<std::string>(), sync_id);
  }
  EXPECT_EQ(Ids(packages).size(), 1200u);
}

TEST_F(SyncOnceCliTest, EmptyDirectoryStillUploadsOnePackage) {
  StartDirectory(2);
  // Matches neither of the two users. The run must still succeed and send a package that states
  // zero records.
  config_.searching = UsersSearching("(uid=nobody)");
  ProcessResult r = SyncOnce();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("data has been sent\n"), std::string::npos);
  auto packages = Received();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_TRUE(packages[0].records.empty());
  EXPECT_EQ(YAML::Load(packages[0].metadata)["records"].as<int>(), 0);
}

TEST_F(SyncOnceCliTest, FiltersFollowTheParamsSection) {
  StartDirectory(1, kFilterEntries);
  struct Case {
    std::string params;
    std::vector<std::string> ids;
  };
  // The expected ids are in sorted order, as Ids returns them. The first two cases agree, so
  // invalid addresses are filtered by default, while ext1 shows that the domain filter is off
  // until asked for. In the last case bad1 stays although its mail has no domain: only the invalid
  // filter removes it.
  const Case cases[] = {
      {"", {"ext1", "user1"}},
      {"filtering_invalid: true\n", {"ext1", "user1"}},
      {"filtering_invalid: false\n", {"bad1", "ext1", "user1"}},
      {"filtering_not_allowed_domains: true\n", {"user1"}},
      {"filtering_invalid: false\nfiltering_not_allowed_domains: true\n", {"bad1", "user1"}},
  };
  for (const Case& c : cases) {
    // The API keeps the requests of earlier cases, so this count marks where the current run's
    // uploads begin.
    std::size_t before = api_.RequestCount();
    config_.params = c.params;
    ProcessResult r = SyncOnce();
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(Ids(Received(before)), c.ids) << c.params;
  }
}

TEST_F(SyncOnceCliTest, FailedUploadStopsTheRun) {
  StartDirectory(1200);
  config_.params = "upload_file_max_records: 500\n";
  // Answers are used in the order queued: the first upload is accepted, the second gets the 503.
  api_.QueueAnswer(Answer{});
  api_.QueueAnswer(Answer{503, "busy", "text/plain"});
  ProcessResult r = SyncOnce();
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.out.find("data has been sent"), std::string::npos);
  EXPECT_NE(r.out.find("integration: server is temporarily unavailable"), std::string::npos) << r.out;
  // Package 1 went, package 2 was refused, package 3 was never sent.
  EXPECT_EQ(api_.RequestCount(), 2u);
  auto packages = Received();
  // The refused request was recorded too, body included, so it can be opened like the accepted one
  // and shown to be batch 2.
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(YAML::Load(packages[1].metadata)["current_batch"].as<int>(), 2);
}

}  // namespace
}  // namespace krel::task
