// A user whose record is larger than a whole package, run as the built
// binary against slapd: left out, the platform would delete the user, so
// every command that batches fails before it sends or prints anything, and
// the run is counted as failed in the metrics and the status.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "status/client.h"
#include "support/connector_config.h"
#include "support/eventually.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/prometheus_text.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// The smallest package the configuration allows.
constexpr std::size_t kPackageBytes = 409600;
// Used both to create the entry and to build the expected error, so the two texts cannot drift
// apart.
const std::string kBigDN = "uid=big,ou=users,dc=pelloran,dc=local";

// The record of uid=big: its id, e-mail and name, a position left empty and
// the default status, each but the last followed by ";", then a line feed.
std::size_t BigRecordSize(const std::string& name) {
  // With the fixture's name of 409600 bytes this is 23 + 409600 + 9 = 409632, which is 32 bytes
  // over the package limit.
  return std::string("big;big@pelloran.local;").size() + name.size() + std::string(";;active\n").size();
}

// Each test starts with three ordinary users beside uid=big, so there is something that could be
// sent, and an empty API shows that the whole run was held back.
class OversizedRecordCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slapd_.AddUsers(1, 3);
    // The oversized value goes into cn, which becomes the record's name field. The entry has no
    // title, in line with the empty position that BigRecordSize counts.
    slapd_.AddLDIF(fmt::format("dn: {}\nobjectClass: inetOrgPerson\nuid: big\nsn: Big\nmail: big@pelloran.local\n"
                               "cn: {}\n",
                               kBigDN, name_));
    ASSERT_EQ(slapd_.Start(), "");
    config_ = UsersConfig(slapd_);
    // The limit is set to kPackageBytes explicitly, because Reason() expects that number in the
    // message. The socket path is the one the scheduled test asks for the status.
    config_.params = fmt::format("upload_file_max_size: {}\nunix_sock_path: {}\n", kPackageBytes,
                                 dir_.File("connector.sock"));
    config_.extra = fmt::format(
        "integration:\n  uri: {}\n  token: oversized-token\nautomation:\n  schedule:\n    - \"0- * * * * full\"\n"
        "metrics:\n  textfile: {}\n",
        api_.URL("/upload"), dir_.File("connector.prom"));
  }

  // Returned by value, so a test can change its own copy, as the one at log level 0 does.
  ProcessOptions Options() const {
    ProcessOptions options = ConnectorOptions();
    options.env["LOG_LEVEL"] = "-1";
    options.env["KREL_SCHEDULER_PASS_PERIOD_MS"] = "100";
    options.cwd = dir_.Dir().string();
    return options;
  }

  // The configuration is written out at each call, after the command's own arguments, so changes a
  // test makes to config_ beforehand take effect.
  ProcessResult Run(std::vector<std::string> args) {
    args.push_back("-config");
    args.push_back(config_.Write(dir_));
    return RunProcess(ConnectorBinary(), args, Options());
  }

  // What the error says: the entry, the record's size and the limit.
  std::string Reason() const {
    return fmt::format("user [{}] cannot be sent: data size [{}] exceeds batch capacity [{}] (upload_file_max_size)",
                       kBigDN, BigRecordSize(name_), kPackageBytes);
  }

  // The name alone fills a package, so the other fields and separators push the record over the
  // limit.
  const std::string name_ = std::string(kPackageBytes, 'B');
  TempDir dir_;
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

TEST_F(OversizedRecordCliTest, SyncOnceFailsWithNothingSentAndCountsAFailedRun) {
  ProcessResult r = Run({"sync-once"});
  // Output in failure messages is cut to 4000 characters, as it may hold the 409600-byte name.
  EXPECT_EQ(r.exit_code, 1) << r.out.substr(0, 4000);
  EXPECT_EQ(api_.RequestCount(), 0u) << "a package went without the user";
  EXPECT_NE(r.out.find(Reason()), std::string::npos) << r.out.substr(0, 4000);
  EXPECT_EQ(r.out.find("data has been sent"), std::string::npos);

  // The file is read after the process has ended, so the failed run itself must have written its
  // metrics.
  std::ifstream in(dir_.File("connector.prom"));
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = ParsePrometheusText(text.str());
  ASSERT_TRUE(parsed) << text.str();
  EXPECT_EQ(parsed->Value("krel_ad_connector_runs_total{result=\"failure\"}"), 1);
  EXPECT_EQ(parsed->Value("krel_ad_connector_last_run_success"), 0);
  EXPECT_EQ(parsed->Value("krel_ad_connector_packages_sent_total"), 0);
}

TEST_F(OversizedRecordCliTest, AtLevelZeroOneErrorLineNamesTheUserTheSizeAndTheLimit) {
  ProcessOptions options = Options();
  options.env["LOG_LEVEL"] = "0";
  ProcessResult r = RunProcess(ConnectorBinary(), {"sync-once", "-config", config_.Write(dir_)}, options);
  EXPECT_EQ(r.exit_code, 1);
  const std::size_t at = r.out.find("[ERRO] ");
  ASSERT_NE(at, std::string::npos) << r.out.substr(0, 4000);
  // The search resumes one character after the first match, so any hit is a second error line.
  EXPECT_EQ(r.out.find("[ERRO] ", at + 1), std::string::npos) << "more than one error line: " << r.out.substr(0, 4000);
  // Checked from the marker onward, so nothing may stand between the command's prefix and the
  // reason.
  EXPECT_TRUE(r.out.substr(at).starts_with("[ERRO] execute: sync-once failed: " + Reason())) << r.out.substr(at, 4000);
  EXPECT_EQ(api_.RequestCount(), 0u);
}

TEST_F(OversizedRecordCliTest, GetUsersFailsWithNothingPrinted) {
  ProcessResult r = Run({"get-users", "-limit", "0"});
  EXPECT_EQ(r.exit_code, 1) << r.out.substr(0, 4000);
  EXPECT_NE(r.out.find(Reason()), std::string::npos) << r.out.substr(0, 4000);
  EXPECT_EQ(r.out.find("version        ="), std::string::npos) << "a package was printed";
  EXPECT_EQ(r.out.find("successful completion of obtaining users"), std::string::npos);
}

TEST_F(OversizedRecordCliTest, AScheduledRunFailsAndTheStatusSaysWhy) {
  Process p(ConnectorBinary(), {"sync", "-config", config_.Write(dir_)}, Options());
  // Wait for the scheduler before asking for the status: a request that fails ends the polling
  // below at once.
  ASSERT_TRUE(p.WaitForOutput("[INFO] Sync: scheduler is started", 30s)) << p.Output();
  status::AppStatusSnapshot status;
  base::Error failed;
  Eventually(
      [&] {
        auto s = status::RequestStatus(base::Background(), dir_.File("connector.sock"));
        if (!s) failed = s.error();
        if (s) status = *s;
        // An error also counts as done, so the test reports it straight away instead of polling
        // for the full 60 seconds. Otherwise polling goes on until the first run is listed.
        return !s || (status.syncs && !status.syncs->empty());
      },
      60s);
  ASSERT_FALSE(failed) << failed.Message();
  // The status has to be fetched before this, while the process is still there to answer.
  p.Signal(SIGTERM);
  ProcessResult r = p.Wait();
  // A failed run does not become the scheduler's exit code: stopped by SIGTERM, it still exits
  // with 0.
  EXPECT_EQ(r.exit_code, 0);
  // Guards front() below, which is undefined on an empty list, in case no run showed up in time.
  ASSERT_TRUE(status.syncs && !status.syncs->empty()) << r.out.substr(0, 4000);
  const status::syncItem& run = status.syncs->front();
  EXPECT_EQ(run.count, 0u);
  // Only the start is compared, so the stored error may carry more text after the reason.
  EXPECT_TRUE(run.err.starts_with(Reason())) << run.err;
  EXPECT_EQ(api_.RequestCount(), 0u);
}

}  // namespace
}  // namespace krel::task
