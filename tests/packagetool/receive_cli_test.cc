// receive through the built tool, with the real connector binary as the
// client (upload-file, check-connect-krel) and a plain HTTP client for the
// requests the connector would never make.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packagetool/tool_fixture.h"
#include "support/connector_config.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "util/read_file.h"

namespace krel::packagetool {
namespace {

using namespace krel::testing;
namespace fs = std::filesystem;

constexpr const char* kReceiveToken = "receive-token-7c41a9e2";
// The longest wait for the receiver's first line of output before the start counts as failed.
constexpr std::chrono::seconds kStartLimit{30};

// Runs a receiver as a child process and sends requests to it. StartReceiver comes first, since it
// learns the port that URL and RunConnector build their addresses from. StopReceiver then collects
// the exit code and the complete output, and Stored lists what arrived in the output directory.
class ReceiveCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_file_ = dir_.Write("private.pem", PrivateKeyPEM(ToolKey()), 0600);
    // Two levels deep on purpose: a name such as "../../x" joined to this directory still lands
    // inside the temporary directory, where a test can find it.
    out_dir_ = dir_.Dir() / "in" / "out";
    fs::create_directories(out_dir_);
  }

  void TearDown() override {
    // Still set when a failed assertion ended the test early; without this the child process would
    // outlive the test. After StopReceiver it is null and there is nothing to do.
    if (receiver_) {
      receiver_->Signal(SIGTERM);
      receiver_->Wait();
    }
  }

  // Starts the receiver (by default with the token in its environment) and reads the
  // port from its first line.
  void StartReceiver(const std::vector<std::string>& extra = {},
                     const std::optional<std::string>& env_token = kReceiveToken) {
    std::vector<std::string> args = {"receive", "-key", key_file_, "-out", out_dir_.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessOptions options;
    options.env = {{"KREL_RECEIVE_TOKEN", env_token}};
    receiver_ = std::make_unique<Process>(PackageToolBinary(), args, options);
    ASSERT_TRUE(receiver_->WaitForOutput("\n", kStartLimit)) << receiver_->Output();
    const std::string prefix = "listening on http://127.0.0.1:";
    const std::string& first = receiver_->Output();
    ASSERT_TRUE(first.starts_with(prefix)) << first;
    // stoi stops at the first character that is no digit, so the line feed and anything printed
    // after it do no harm: "43210\n" gives 43210.
    port_ = std::stoi(first.substr(prefix.size()));
    ASSERT_GT(port_, 0);
  }

  // Stops the receiver (unless it has ended by itself) and returns what it left.
  ProcessResult StopReceiver(bool signal = true) {
    // Pass false when the receiver ends by itself or the test has already sent a signal.
    if (signal) receiver_->Signal(SIGTERM);
    ProcessResult r = receiver_->Wait();
    // Keeps TearDown from signalling a process that has ended, and lets a test call StartReceiver
    // again.
    receiver_.reset();
    return r;
  }

  std::string URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The connector, configured for the receiver with `token` and the
  // public half of `key`.
  ProcessResult RunConnector(const std::vector<std::string>& args, const std::string& token = kReceiveToken,
                             const TestKey& key = ToolKey()) {
    // The LDAP settings just complete the configuration; the tests in this class start no
    // directory server.
    ConnectorConfig config;
    config.ldap_port = 389;
    config.user_dn = "cn=reader,dc=pelloran,dc=local";
    config.password = "ldap-password-never-used";
    config.base_dn = "dc=pelloran,dc=local";
    config.key = key;
    // The addresses contain the current port, so the receiver must be running before the
    // connector's configuration is written.
    config.extra = "integration:\n  uri: " + URL("/api/upload") +
                   "\n  connection_test_uri: " + URL("/api/test") + "\n  token: " + token + "\n";
    // The -config flag goes between the command and its own flags: {"upload-file", "-file", p}
    // becomes upload-file -config FILE -file p. `args` must therefore hold at least the command.
    std::vector<std::string> words = {args[0], "-config", config.Write(dir_)};
    words.insert(words.end(), args.begin() + 1, args.end());
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "-1"}, {"CLI_MODE", std::nullopt}};
    return RunProcess(ConnectorBinary(), words, options);
  }

  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_dir_))
      names.push_back(entry.path().filename().string());
    // A directory iterator returns entries in no particular order; sorting makes the result
    // comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  std::string key_file_;
  fs::path out_dir_;
  std::unique_ptr<Process> receiver_;
  // Zero until StartReceiver has read the real port.
  int port_ = 0;
};

TEST_F(ReceiveCliTest, StoresWhatTheConnectorUploads) {
  StartReceiver({"-max-packages", "2"});
  const std::vector<std::string> packages = {MakePackage(AwkwardRecords()),
                                             MakePackage({"u7;g@pelloran.local;G;P;active\n"})};
  for (std::size_t i = 0; i < packages.size(); ++i) {
    // Both uploads use the same file name, so the numbered names checked below must come from the
    // receiver.
    ProcessResult up = RunConnector({"upload-file", "-file", dir_.Write("users.pkg", packages[i])});
    ASSERT_EQ(up.exit_code, 0) << up.out << up.err;
    EXPECT_TRUE(Has(up.out, R"({"status":"stored"})")) << up.out;
  }
  // The second package was the last one asked for: the receiver ends itself.
  ProcessResult r = StopReceiver(false);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  ASSERT_EQ(Stored(), (std::vector<std::string>{"package-000001.pkg", "package-000002.pkg"}));
  const std::vector<std::string> lines = Lines(r.out);
  // The listening line and one line per package, which is why the line of package i is lines[i +
  // 1].
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // The record counts of the two packages: three from AwkwardRecords and the single one above.
  const std::size_t records[] = {3, 1};
  for (std::size_t i = 0; i < packages.size(); ++i) {
    const fs::path path = out_dir_ / Stored()[i];
    auto bytes = util::ReadFile(path.string(), 1 << 30);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(*bytes == packages[i]) << path;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string& line = lines[i + 1];
    // The values of sync_id and created_at are not compared; the checks here and below cover the
    // fields around them and the order in which they appear.
    EXPECT_TRUE(line.starts_with("stored " + path.string() + " bytes=" + std::to_string(packages[i].size()) +
                                 " records=" + std::to_string(records[i]) + " sync_id="))
        << line;
    EXPECT_TRUE(Has(line, " batch=1/1 created_at=")) << line;
    EXPECT_TRUE(line.ends_with(" cause=tool-test")) << line;
  }
}

TEST_F(ReceiveCliTest, AnswersTheConnectionCheckWithATokenFromAFile) {
  // From a file as an operator keeps it, with its line feed.
  const std::string token_file = dir_.Write("token", std::string(kReceiveToken) + "\n", 0600);
  // The environment gives no token here, so the check can succeed only with the one from the file.
  // The connector sends it without a line feed, so the receiver must have dropped that from the
  // file's text.
  StartReceiver({"-token-file", token_file}, std::nullopt);
  ProcessResult check = RunConnector({"check-connect-krel"});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_TRUE(Has(check.out, "successful connection to krel\n")) << check.out;
  ProcessResult r = StopReceiver();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // A connection check proves the address and the token; it must not leave a package behind.
  EXPECT_TRUE(Stored().empty());
}

TEST_F(ReceiveCliTest, RefusalsTheConnectorReportsAsFailures) {
  StartReceiver();
  // The receiver holds the private half of ToolKey, so it cannot open what is sealed for this key.
  const TestKey other = GenerateRSAKey(2048);
  const std::string package = dir_.Write("users.pkg", MakePackage(AwkwardRecords()));
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string token;
    // A pointer lets the rows refer to `other` and the shared ToolKey without copying them. It
    // must not be null, as the loop dereferences it.
    const TestKey* key;
    std::string connector_error;
    std::string refusal;
  };
  // Each row has two views of one failure: what the connector prints and what the receiver logs.
  // The last two rows look the same to the connector, "invalid request", and only the receiver's
  // line tells the wrong key from the broken package.
  const Case cases[] = {
      {"upload with a wrong token",
       {"upload-file", "-file", package},
       "wrong-token",
       &ToolKey(),
       "integration: no authorization",
       "refused POST /api/upload from 127.0.0.1: no authorization: wrong token"},
      {"check with a wrong token",
       {"check-connect-krel"},
       "wrong-token",
       &ToolKey(),
       "integration: no authorization",
       "refused GET /api/test from 127.0.0.1: no authorization: wrong token"},
      {"sealed for another key",
       {"upload-file", "-file", package},
       kReceiveToken,
       &other,
       "integration: invalid request",
       "refused POST /api/upload from 127.0.0.1: open envelope: the key block cannot be decrypted"},
      {"not a package",
       {"upload-file", "-file", dir_.Write("notes.txt", "id;email\nnot a package\n")},
       kReceiveToken,
       &ToolKey(),
       "integration: invalid request",
       "refused POST /api/upload from 127.0.0.1: package: "},
  };
  // One receiver serves all rows, so a refusal must not end it or spoil the request after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r = RunConnector(c.args, c.token, *c.key);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.out, c.connector_error)) << r.out;
  }
  ProcessResult r = StopReceiver();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(Stored().empty());
  const std::vector<std::string> lines = Lines(r.err);
  // The requests run one after another, so line i belongs to case i. The assertion also keeps
  // cases[i] within the table.
  ASSERT_EQ(lines.size(), std::size(cases)) << r.err;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(cases[i].refusal)) << lines[i];
    EXPECT_FALSE(Has(lines[i], "wrong-token")) << "a token in the log";
  }
  // Refusals go to stderr; stdout holds the listening line and nothing else.
  EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
}

TEST_F(ReceiveCliTest, RequestsTheConnectorWouldNeverMake) {
  StartReceiver();
  const std::string envelope = Seal(ToolKey(), MakePackage(AwkwardRecords()));
  // Sent with all requests but the first, so that the others are refused for their form and not
  // for a missing token.
  const httplib::Headers token = {{"X-Client-Access-Token", kReceiveToken}};
  httplib::Client client("127.0.0.1", port_);
  struct Case {
    std::string name;
    httplib::Headers headers;
    httplib::MultipartFormDataItems items;
    int status;
  };
  // The fields of a part are its name, content, file name and content type. A missing token gives
  // 401, a badly formed request 400.
  const Case cases[] = {
      {"no token", {}, {{"data", envelope, "1", "application/octet-stream"}}, 401},
      {"no data part", token, {{"file", envelope, "1", "application/octet-stream"}}, 400},
      {"two data parts",
       token,
       {{"data", envelope, "1", "application/octet-stream"},
        {"data", envelope, "2", "application/octet-stream"}},
       400},
      {"not an envelope", token, {{"data", "x", "1", "application/octet-stream"}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client.Post("/api/upload", c.headers, c.items);
    // The result is empty when the connection itself fails; reading the status would then be
    // invalid.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_TRUE(res->body.starts_with(R"({"status":")")) << res->body;
    EXPECT_TRUE(Stored().empty());
  }
  // The same good envelope as a raw body instead of a multipart form: the content alone is not
  // enough.
  auto plain = client.Post("/api/upload", token, envelope, "application/octet-stream");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);

  // The client's file name never reaches the file system.
  auto hostile =
      client.Post("/api/upload", token, {{"data", envelope, "../../x", "application/octet-stream"}});
  ASSERT_TRUE(hostile);
  EXPECT_EQ(hostile->status, 200);
  // Number 1 although five requests were refused before it: a refusal uses up no number.
  EXPECT_EQ(Stored(), std::vector<std::string>{"package-000001.pkg"});
  // From in/out the name "../../x" leads to the temporary directory itself, so the search starts
  // there and not in the output directory.
  for (const auto& entry : fs::recursive_directory_iterator(dir_.Dir())) {
    EXPECT_NE(entry.path().filename(), "x") << entry.path();
  }

  ProcessResult r = StopReceiver();
  EXPECT_EQ(r.exit_code, 0);
  // One line for each row of the table and one for the raw body, five in all. The accepted upload
  // adds none.
  EXPECT_EQ(Lines(r.err).size(), std::size(cases) + 1) << r.err;
  EXPECT_TRUE(Has(r.err,
                  "refused POST /api/upload from 127.0.0.1: no authorization: the X-Client-Access-Token "
                  "header is missing\n"))
      << r.err;
}

TEST_F(ReceiveCliTest, StopSignalsEndItCleanly) {
  // The second round starts a new receiver on the same directory, which works because StopReceiver
  // has released the first.
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    StartReceiver();
    receiver_->Signal(signo);
    // The signal under test has already been sent; a SIGTERM on top of it would hide a receiver
    // that ignores SIGINT.
    ProcessResult r = StopReceiver(false);
    EXPECT_EQ(r.exit_code, 0);
    // Zero means that the process exited by itself and was not killed by the signal.
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(ReceiveCliTest, RefusesToStartWhenMisconfigured) {
  // With its line feed removed this file has nothing left to use as a token.
  const std::string empty_token = dir_.Write("empty-token", "\n", 0600);
  struct Case {
    std::vector<std::string> extra;
    std::optional<std::string> env_token;
    std::string message;
  };
  // The row with the empty token file also sets the environment variable: the receiver must report
  // the file and not fall back to the variable. The row with -token shows that the token is not
  // accepted on the command line.
  const Case cases[] = {
      {{"-listen", "192.0.2.10:0"}, kReceiveToken, "-listen 192.0.2.10: not a loopback address; add -allow-remote"},
      {{"-listen", "localhost:8080"}, kReceiveToken, "the host must be an IP address"},
      {{"-listen", "127.0.0.1:70000"}, kReceiveToken, "the port must be a number from 0 to 65535"},
      {{}, std::nullopt, "no token: give -token-file FILE or set KREL_RECEIVE_TOKEN"},
      {{"-token-file", empty_token}, kReceiveToken, "the file holds no token"},
      {{"-token", kReceiveToken}, std::nullopt, "unknown flag -token for command receive"},
      {{"-max-packages", "0"}, kReceiveToken, "-max-packages [0]: a whole number of at least 1 is needed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"receive", "-key", key_file_, "-out", out_dir_.string()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ProcessOptions options;
    options.env = {{"KREL_RECEIVE_TOKEN", c.env_token}};
    // RunTool waits for the tool to end, which suits a receiver that must give up before it
    // listens; StartReceiver would wait for a listening line instead.
    ProcessResult r = RunTool(args, options);
    EXPECT_EQ(r.exit_code, 1);
    // Not even the listening line may appear, since a caller would take it as a sign that the
    // receiver is ready.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(Has(r.err, c.message)) << r.err;
  }
  ProcessOptions with_token;
  with_token.env = {{"KREL_RECEIVE_TOKEN", kReceiveToken}};
  // The output directory has to exist already: the receiver reports a missing one and does not
  // create it.
  ProcessResult no_dir = RunTool({"receive", "-key", key_file_, "-out", dir_.File("absent")}, with_token);
  EXPECT_EQ(no_dir.exit_code, 1);
  EXPECT_TRUE(Has(no_dir.err, "absent: No such file or directory")) << no_dir.err;
}

}  // namespace
}  // namespace krel::packagetool
