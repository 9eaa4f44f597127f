// The progress line of get-users and sync-once: on standard error when it is
// a terminal, and nothing of it when it is not.
#include <gtest/gtest.h>

#include <fmt/format.h>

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

class ProgressCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slapd_.AddUsers(1, 1200);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
    config_.key = SharedRSAKey();
    config_.searching = UsersSearching();
    // 499 records a package: three packages for the run.
    config_.params = "upload_file_max_records: 500\n";
    config_.extra = fmt::format("integration:\n  uri: {}\n  token: progress-token\n", api_.URL("/upload"));
    api_.SetEnvelopeOpener([](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
  }

  ProcessResult Run(const std::vector<std::string>& command, bool terminal) {
    ProcessOptions options = ConnectorOptions();
    options.cwd = dir_.Dir().string();
    options.stderr_terminal = terminal;
    std::vector<std::string> args = command;
    args.push_back("-config");
    args.push_back(config_.Write(dir_));
    return RunProcess(ConnectorBinary(), args, options);
  }

  TempDir dir_;
  SlapdFixture slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

TEST_F(ProgressCliTest, ShownOnATerminalOnly) {
  struct Case {
    std::vector<std::string> command;
    std::string final_line;
  };
  const Case cases[] = {
      {{"get-users", "-limit", "0", "-file", dir_.File("package")},
       "users read: 1200, packages built: 3, packages written: 3"},
      {{"sync-once"}, "users read: 1200, packages built: 3, packages sent: 3"},
  };
  for (const Case& c : cases) {
    ProcessResult on_terminal = Run(c.command, true);
    ASSERT_EQ(on_terminal.exit_code, 0) << on_terminal.out << on_terminal.err;
    // The last counts stay on the screen, on a line of their own.
    EXPECT_NE(on_terminal.err.find("\r\x1b[K" + c.final_line + "\r\n"), std::string::npos) << on_terminal.err;

    ProcessResult piped = Run(c.command, false);
    ASSERT_EQ(piped.exit_code, 0) << piped.out << piped.err;
    EXPECT_EQ(piped.err, "") << c.final_line;
    // Scripts see the same standard output either way, but for the times and
    // IDs that differ from run to run: the same lines in the same order.
    auto lines = [](const std::string& text) {
      std::size_t n = 0;
      for (char ch : text) n += ch == '\n';
      return n;
    };
    EXPECT_EQ(lines(on_terminal.out), lines(piped.out)) << on_terminal.out << "\n----\n" << piped.out;
    EXPECT_EQ(on_terminal.out.find("users read:"), std::string::npos);
  }
}

}  // namespace
}  // namespace krel::task
