// sync-once end to end against a real Active Directory: the built binary
// reads the Samba AD DC fixture's domain and uploads to a fake integration
// API, which opens every envelope with the test's key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "core/package_format.h"
#include "encrypt/envelope_open.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;

constexpr const char* kToken = "ad-sync-once-token-secret";
constexpr std::chrono::minutes kRunLimit{5};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using ADSyncOnceCliTest = ADDomainTest;

TEST_F(ADSyncOnceCliTest, UploadsEveryPersonOnceWithItsStatus) {
  LdapsearchResult independent = LdapsearchPaged(ad(), ad().base_dn, ad().person_filter);
  ASSERT_EQ(independent.error, "");

  FakeIntegrationAPI api;
  api.SetEnvelopeOpener([](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
  TempDir dir;
  const std::string config = WriteADReadmeConfig(
      ad(), ADConnection::kLdaps, dir,
      fmt::format("integration:\n  uri: {}\n  token: {}\nparams:\n  upload_file_max_records: 500\n",
                  api.URL("/upload"), kToken));
  ProcessOptions options;
  options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "-1"}, {"CLI_MODE", std::nullopt},
                 {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}};
  options.cwd = dir.Dir().string();
  options.timeout = kRunLimit;
  ProcessResult r = RunProcess(ConnectorBinary(), {"sync-once", "-config", config}, options);
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0) << r.err
                            << "\nthe DC's log ends with:\n" << ad().LogTail();
  EXPECT_TRUE(Has(r.out, "data has been sent\n")) << r.out;

  std::vector<std::string> records;
  std::vector<RecordedRequest> requests = api.Requests();
  ASSERT_GE(requests.size(), 3u) << "upload_file_max_records splits the domain into packages";
  std::string sync_id;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(fmt::format("package {}", i + 1));
    ASSERT_EQ(requests[i].parts.size(), 1u);
    const RecordedPart& part = requests[i].parts[0];
    ASSERT_TRUE(part.opened && *part.opened) << "not an envelope for our key";
    auto view = core::ReadPackage(**part.opened);
    ASSERT_TRUE(view) << view.error().Message();
    YAML::Node meta = YAML::Load(view->metadata);
    EXPECT_EQ(meta["current_batch"].as<std::size_t>(), i + 1);
    EXPECT_EQ(meta["total_batch"].as<std::size_t>(), requests.size());
    EXPECT_EQ(meta["is_last"].as<bool>(), i + 1 == requests.size());
    if (i == 0) sync_id = meta["sync_id"].as<std::string>();
    EXPECT_EQ(meta["sync_id"].as<std::string>(), sync_id);
    records.insert(records.end(), view->records.begin(), view->records.end());
  }
  std::vector<std::string> differences = DifferencesFromDomain(ad(), independent, records);
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
  EXPECT_FALSE(Has(r.out + r.err, kToken));
  EXPECT_FALSE(Has(r.out + r.err, ad().ReaderPassword()));
}

}  // namespace
}  // namespace krel::task
