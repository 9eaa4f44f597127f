// The one-shot commands, run as the built binary, against servers that stop
// answering: SIGTERM ends them with exit code 1 wherever they wait, and the
// directory connection is unbound before the process goes.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/file_facts.h"
#include "support/connector_config.h"
#include "support/directory_stalls.h"
#include "support/fake_integration_api.h"
#include "support/ldap_wire.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/eventually.h"
#include "support/text_match.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// How long a command may take to exit after SIGTERM: generous, for a loaded
// machine; a bound on hanging, not a measure of speed. The directory limits
// of the binary are minutes long, so only the signal ends a stall within it.
constexpr auto kEndBound = 10s;
// How long a command may take for work that ends by itself.
constexpr auto kRunBound = 60s;

using krel::testing::Has;

class StallCliTest : public ::testing::Test {
 protected:
  void StartDirectory(int users) {
    slapd_.AddUsers(1, users);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
    config_.key = SharedRSAKey();
    config_.searching = UsersSearching();
  }

  // The configuration for a directory on `port`, reached over `channel`.
  std::string WriteConfig(std::uint16_t port, DirectoryChannel channel = DirectoryChannel::kPlain) {
    config_.ldap_port = port;
    const std::string path = config_.Write(dir_);
    if (channel == DirectoryChannel::kPlain) return path;
    std::string text = testing::FileContent(path);
    const std::string section = "ldap:\n";
    EXPECT_TRUE(text.starts_with(section)) << text;
    const char* key = channel == DirectoryChannel::kLDAPS ? "ldaps" : "switch_to_tls";
    text.insert(section.size(), fmt::format("  {}: true\n", key));
    return dir_.Write("ad-connector.yml", text);
  }

  std::unique_ptr<Process> Start(const std::string& command, const std::string& config_path,
                                 std::chrono::milliseconds bound) {
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"},
                   {"LOG_LEVEL", "-1"},
                   {"CLI_MODE", std::nullopt},
                   {"DEV_MODE", std::nullopt},
                   {"SSL_CERT_FILE", slapd_.CAFile()}};
    options.cwd = dir_.Dir().string();
    options.timeout = bound;
    return std::make_unique<Process>(ConnectorBinary(), std::vector<std::string>{command, "-config", config_path},
                                     options);
  }

  // Sends SIGTERM and waits for the end, up to kEndBound (the process's
  // own timeout).
  static ProcessResult Stop(Process& p) {
    p.Signal(SIGTERM);
    return p.Wait();
  }

  TempDir dir_;
  SlapdFixture slapd_;
  ConnectorConfig config_;
};

// The two commands that read the directory once and exit.
class OneShotStallTest : public StallCliTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override { StartDirectory(kStallDirectoryUsers); }

  // What the command prints only when it worked.
  std::string Success() const {
    return std::string(GetParam()) == "get-users" ? "successful completion of obtaining users"
                                                  : "successful connection to ldap";
  }
};

TEST_P(OneShotStallTest, SIGTERMEndsEveryStall) {
  for (const DirectoryStall& stall : DirectoryStalls()) {
    SCOPED_TRACE(stall.name);
    StallingDirectory server(stall, slapd_);
    auto p = Start(GetParam(), WriteConfig(server.Port(), stall.channel), kEndBound);
    ASSERT_TRUE(server.WaitReached()) << Stop(*p).out;

    ProcessResult r = Stop(*p);
    EXPECT_FALSE(r.timed_out) << "still running " << kEndBound.count() << " s after SIGTERM";
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "context canceled")) << r.out;
    EXPECT_FALSE(Has(r.out, Success())) << r.out;
    EXPECT_FALSE(Has(r.out, "version        =")) << "a package was written: " << r.out;
    EXPECT_FALSE(Has(r.out + r.err, SlapdFixture::kReaderPassword));
  }
}

// The server hears that the session is over, both after a run that ends by
// itself (at the command's default limit of entries) and after one stopped in
// the middle of a page: the last thing the client sends is an UnbindRequest,
// after its searches.
TEST_P(OneShotStallTest, TheConnectionIsUnboundBeforeTheProcessEnds) {
  struct Case {
    std::string name;
    std::uint64_t relayed_bytes;
    bool stopped;  // by SIGTERM, in the stall
  };
  const Case cases[] = {
      {"a run that ends by itself", UINT64_MAX, false},
      {"a read stalled in the first page", kIntoTheFirstPage, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpRelay relay(slapd_.Port(), c.relayed_bytes, TcpRelay::Mode::kStall);
    auto p = Start(GetParam(), WriteConfig(relay.Port()), c.stopped ? kEndBound : kRunBound);
    ProcessResult r;
    if (c.stopped) {
      ASSERT_TRUE(Eventually([&] { return relay.Stalled(); })) << Stop(*p).out;
      r = Stop(*p);
    } else {
      r = p->Wait();
    }
    ASSERT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_code, c.stopped ? 1 : 0) << r.out;

    // Once the client has closed its side, the relay has all it sent.
    ASSERT_TRUE(Eventually([&] { return relay.Finished() == 1; }));
    std::vector<LDAPMessageHead> sent = ReadLDAPMessages(relay.ClientBytes());
    ASSERT_FALSE(sent.empty());
    std::size_t searches = 0;
    for (const LDAPMessageHead& m : sent) searches += m.op == kLDAPSearchRequest;
    EXPECT_GE(searches, 1u);
    EXPECT_EQ(sent.back().op, kLDAPUnbindRequest) << "the client left without an unbind";
    EXPECT_EQ(sent.front().op, kLDAPBindRequest);
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, OneShotStallTest, ::testing::Values("get-users", "check-connect-ldap"),
                         [](const auto& info) {
                           return std::string(info.param) == "get-users" ? "GetUsers" : "CheckConnectLDAP";
                         });

// An upload the API takes and never answers: SIGTERM ends sync-once, no
// later package is sent and the run does not report the data as sent.
TEST_F(StallCliTest, SyncOnceStoppedDuringAnUnansweredUpload) {
  StartDirectory(1200);
  FakeIntegrationAPI api;
  api.SetNeverAnswer(true);
  config_.params = "upload_file_max_records: 500\n";  // three packages
  config_.extra = fmt::format("integration:\n  uri: {}\n  token: stall-token\n", api.URL("/upload"));
  auto p = Start("sync-once", WriteConfig(slapd_.Port()), kEndBound);
  ASSERT_TRUE(api.WaitForRequests(1, kRunBound)) << Stop(*p).out;

  ProcessResult r = Stop(*p);
  EXPECT_FALSE(r.timed_out) << "still running " << kEndBound.count() << " s after SIGTERM";
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_FALSE(Has(r.out, "data has been sent")) << r.out;
  EXPECT_TRUE(Has(r.out, "context canceled")) << r.out;
  EXPECT_EQ(api.RequestCount(), 1u) << "a package went after the stop";
  EXPECT_FALSE(Has(r.out, "stall-token"));
}

}  // namespace
}  // namespace krel::task
