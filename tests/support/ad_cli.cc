/*
 * Starts the built connector as a child process in a temporary directory and collects what a test
 * needs afterwards. A test first runs the connector, then reads the numbered packages left in the
 * same directory or joins the output and the DC's log into a failure text.
 */
#include "support/ad_cli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "sync/package_format.h"
#include "util/read_file.h"

namespace krel::testing {
namespace {

constexpr std::chrono::minutes kRunLimit{5};
constexpr std::size_t kPackageLimit = 64 << 20;
constexpr std::size_t kOutputShown = 4000;

}  // namespace

ProcessOptions ADRunOptions(const TempDir& dir) {
  ProcessOptions options;
  options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "-1"}, {"CLI_MODE", std::nullopt},
                 {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}};
  options.cwd = dir.Dir().string();
  options.timeout = kRunLimit;
  return options;
}

ProcessResult RunADConnector(const std::vector<std::string>& args, const TempDir& dir) {
  return RunProcess(ConnectorBinary(), args, ADRunOptions(dir));
}

std::vector<std::string> WrittenPackageRecords(const TempDir& dir, const std::string& prefix) {
  std::vector<std::string> records;
  // The loop stops at the first missing number, so with _1 and _3 present only _1 is read. An
  // unreadable package adds its failure and the next number is still tried.
  for (int n = 1; std::filesystem::exists(dir.File(prefix + "_" + std::to_string(n))); ++n) {
    auto bytes = util::ReadFile(dir.File(prefix + "_" + std::to_string(n)), kPackageLimit);
    EXPECT_TRUE(bytes) << bytes.error().Message();
    if (!bytes) continue;
    auto view = sync::ReadPackage(*bytes);
    EXPECT_TRUE(view) << view.error().Message();
    if (view) records.insert(records.end(), view->records.begin(), view->records.end());
  }
  return records;
}

std::string ADRunReport(const ProcessResult& r, const std::string& dc_log_tail) {
  // The comparison keeps the unsigned subtraction from wrapping on short output; 5000 bytes are
  // shown from offset 1000.
  const std::size_t from = r.out.size() > kOutputShown ? r.out.size() - kOutputShown : 0;
  return r.out.substr(from) + r.err + "\nthe DC's log ends with:\n" + dc_log_tail;
}

}  // namespace krel::testing
