// Where preview's log goes: with -format json standard output carries the
// document alone, at any log level; the text format keeps its log lines
// beside the report. The built binary against a real slapd.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/connector_config.h"
#include "support/file_facts.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace krel::task {
namespace {

using namespace krel::testing;

class PreviewLogCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slapd_.AddUsers(1, 5);
    ASSERT_EQ(slapd_.Start(), "");
  }

  // The default log level (debug), so that info and debug lines are written.
  ProcessResult Preview(const std::string& log_file, std::vector<std::string> flags) {
    ConnectorConfig c = UsersConfig(slapd_);
    c.extra = fmt::format(
        "integration:\n  uri: https://127.0.0.1:9/upload\n  token: preview-log-token\n"
        "safeguard:\n  state_file: {}\n{}",
        dir_.File("state/state.json"), log_file.empty() ? "" : "log_file: " + log_file + "\n");
    std::vector<std::string> args = {"preview", "-config", c.Write(dir_)};
    args.insert(args.end(), flags.begin(), flags.end());
    return RunProcess(ConnectorBinary(), args, ConnectorOptions());
  }

  TempDir dir_;
  SlapdFixture slapd_;
};

TEST_F(PreviewLogCliTest, JSONAloneOnStandardOutput) {
  const std::string command_line = "[INFO] execute: command: [preview]";
  struct Case {
    std::string name;
    std::string log_file;  // empty: none configured
  };
  const Case cases[] = {
      {"log to standard error", ""},
      {"log to the log file", dir_.File("connector.log")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = Preview(c.log_file, {"-format", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["users"], 5);
    EXPECT_EQ(j["added"], 5);
    const std::string log = c.log_file.empty() ? r.err : FileContent(c.log_file);
    EXPECT_TRUE(Has(log, command_line)) << log;
    EXPECT_TRUE(Has(log, "[DEBU] ")) << log;
    if (!c.log_file.empty()) {
      EXPECT_FALSE(Has(r.err, "[INFO]")) << r.err;
    }
  }

  // A failure says why on standard error, and standard output stays empty.
  ProcessResult bad = Preview("", {"-format", "json", "-limit", "many"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(Has(bad.err, "[ERRO] Preview.provider.GetFlagUintDefault: ")) << bad.err;

  // The text format is as before: log lines and report share standard output.
  ProcessResult text = Preview("", {});
  EXPECT_EQ(text.exit_code, 0) << text.out;
  EXPECT_TRUE(Has(text.out, command_line)) << text.out;
  EXPECT_TRUE(Has(text.out, "safeguard: sync-once would send the snapshot\n")) << text.out;
  EXPECT_FALSE(Has(text.err, "[INFO]")) << text.err;
}

}  // namespace
}  // namespace krel::task
