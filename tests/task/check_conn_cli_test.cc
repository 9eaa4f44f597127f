// check-connect-ldap against a real slapd and check-connect-krel against a
// fake integration API, through the built binary.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace krel::task {
namespace {

using namespace krel::testing;

// Runs the connector binary as a child process and judges it by its exit code and the exact text
// it logs. Settings go into a ConnectorConfig, which is written to a temporary directory and
// passed by path with `-config`; RunConnector fixes the logging environment so that whole lines
// can be compared. The LDAP tests query a slapd that is loaded with entries before it starts, the
// krel test a fake API that records its requests. Each Check helper writes the file again, so a
// setting or a default answer has to be changed before the call. Both helpers also fail the test
// if the secret in use shows up in the output.
constexpr const char* kCheckConnectToken = "check-token-71c4ae09";

using krel::testing::Has;

// The numbered entry lines in the order logged.
std::vector<std::string> EntryLines(const std::string& out) {
  // The whole line has to match, so the `connect ok` line, which shares the `CheckConnLDAP:`
  // prefix but has no number and `DN:`, is left out.
  static const std::regex entry(R"(^\[INFO\] CheckConnLDAP: \d+\) DN:.*$)");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, entry)) lines.push_back(line);
  }
  return lines;
}

// LOGGING_WITHOUT_TIME makes lines begin with their level tag, which the `[INFO]` and `[DEBU]`
// comparisons depend on. In these tests level "0" shows info lines, "1" hides them and "-1" adds
// debug lines.
ProcessResult RunConnector(const std::vector<std::string>& args, const std::string& level) {
  ProcessOptions options;
  options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", level}, {"CLI_MODE", std::nullopt}};
  return RunProcess(ConnectorBinary(), args, options);
}

class CheckConnLDAPCliTest : public ::testing::Test {
 protected:
  // Entries are added before Start, and the configuration is taken from the fixture after it. The
  // ou=R&D entry carries characters that JSON output escapes and a second description value, which
  // EntryIsRenderedAsJSON relies on. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    slapd_.AddLDIF(
        "dn: ou=R&D,dc=pelloran,dc=local\nobjectClass: organizationalUnit\nou: R&D\n"
        "description: lab & \"bench\" <2>\ndescription: second\n");
    slapd_.AddUsers(1, 10);
    ASSERT_EQ(slapd_.Start(), "");
    config_ = ReaderConfig(slapd_);
  }

  // The caller's flags follow the fixed arguments. The password looked for is the one currently in
  // config_, so a test that swaps in a wrong password has that one checked as well.
  ProcessResult Check(const std::vector<std::string>& flags, const std::string& level = "0") {
    std::vector<std::string> args = {"check-connect-ldap", "-config", config_.Write(dir_)};
    args.insert(args.end(), flags.begin(), flags.end());
    ProcessResult r = RunConnector(args, level);
    EXPECT_FALSE(Has(r.out + r.err, config_.password)) << r.out;
    return r;
  }

  TempDir dir_;
  SlapdFixture slapd_;
  ConnectorConfig config_;
};

TEST_F(CheckConnLDAPCliTest, ListsTheFirstEntries) {
  struct Case {
    std::vector<std::string> flags;
    // With no flag the command lists 5 entries, its default. A limit of 0 lists none and still
    // succeeds, and 100 is more than the directory holds, so all 1 + 1 + 1 + 1 + 10 = 14 come out.
    std::size_t want;
  };
  // The base, ou=users, the reader, ou=R&D and ten users.
  for (const Case& c : {Case{{}, 5}, Case{{"-limit", "2"}, 2}, Case{{"-limit", "0"}, 0}, Case{{"-limit", "100"}, 14}}) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    ProcessResult r = Check(c.flags);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("successful connection to ldap\n")) << r.out;
    auto lines = EntryLines(r.out);
    ASSERT_EQ(lines.size(), c.want) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with("[INFO] CheckConnLDAP: " + std::to_string(i + 1) + ") DN:\"")) << lines[i];
    }
    // The size was asserted to equal c.want, so lines[0] exists exactly when this holds.
    if (c.want > 0) {
      EXPECT_TRUE(lines[0].starts_with(R"([INFO] CheckConnLDAP: 1) DN:"dc=pelloran,dc=local" Attrs:[{"Name":)"));
    }
  }

  // The directory lets the reader see its own password; the log must not.
  ProcessResult all = Check({"-limit", "3"});
  // A limit of 3 has to reach the reader's own entry. The attribute name stays visible and only
  // its value is replaced.
  EXPECT_TRUE(Has(all.out, R"({"Name":"userPassword","Values":["*****"]})")) << all.out;

  // Only the verdict is left when info lines are off.
  ProcessResult quiet = Check({}, "1");
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out, "successful connection to ldap\n");
}

TEST_F(CheckConnLDAPCliTest, EntryIsRenderedAsJSON) {
  // With the search base moved to this entry, a limit of 1 returns it and none of the others.
  config_.base_dn = "ou=R&D,dc=pelloran,dc=local";
  ProcessResult r = Check({"-limit", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto lines = EntryLines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0],
            R"([INFO] CheckConnLDAP: 1) DN:"ou=R\u0026D,dc=pelloran,dc=local" Attrs:[)"
            R"({"Name":"objectClass","Values":["organizationalUnit"]},{"Name":"ou","Values":["R\u0026D"]},)"
            R"({"Name":"description","Values":["lab \u0026 \"bench\" \u003c2\u003e","second"]}])");
}

// Binary values never reach the log as raw bytes: objectGUID and objectSid
// in their text forms, any other value that is not UTF-8 as base64.
TEST(CheckConnLDAPBinaryTest, BinaryValuesAreShownAsText) {
  SlapdFixture slapd;
  // A double colon in LDIF marks a value given in base64, so the directory stores the bytes behind
  // it.
  slapd.AddLDIF(
      "dn: uid=binary,ou=users,dc=pelloran,dc=local\nobjectClass: inetOrgPerson\nobjectClass: krelTestADAccount\n"
      "uid: binary\ncn: Binary\nsn: Values\n"
      "objectGUID:: MyIRAFVEd2aImaq7zN3u/w==\n"
      "objectSid:: AQUAAAAAAAUVAAAAAQAAAAIAAAADAAAA9AEAAA==\n"
      "mS-DS-ConsistencyGuid:: //4AQQobgIE=\n");
  ASSERT_EQ(slapd.Start(), "");
  TempDir dir;
  ConnectorConfig config = ReaderConfig(slapd);
  config.base_dn = "uid=binary,ou=users,dc=pelloran,dc=local";
  ProcessResult r = RunConnector({"check-connect-ldap", "-config", config.Write(dir), "-limit", "1"}, "0");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto lines = EntryLines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_TRUE(Has(lines[0], R"({"Name":"objectGUID","Values":["00112233-4455-6677-8899-aabbccddeeff"]})")) << lines[0];
  EXPECT_TRUE(Has(lines[0], R"({"Name":"objectSid","Values":["S-1-5-21-1-2-3-500"]})")) << lines[0];
  // The prefix is `base64:` alone; the two slashes after it already belong to the value, as in the
  // LDIF above.
  EXPECT_TRUE(Has(lines[0], R"({"Name":"mS-DS-ConsistencyGuid","Values":["base64://4AQQobgIE="]})")) << lines[0];
  // This searches the whole output, not just the entry line, so a raw byte in another log line
  // fails too.
  for (char raw : {'\xff', '\x1b', '\x80'}) EXPECT_FALSE(Has(r.out, std::string(1, raw)));
}

// A connection or bind that fails: the error's text is logged at debug
// level by the directory reader under its step CheckConnect.connect, as
// well as by the command.
TEST_F(CheckConnLDAPCliTest, RefusedBindOrConnection) {
  struct Case {
    std::string name;
    std::string password;
    int port;
  };
  // The second case copies config_.password here, before the loop overwrites it, so it has the
  // right password and only the port is wrong.
  const Case cases[] = {
      {"refused bind", "not-the-reader-password", slapd_.Port()},
      {"nothing listens", config_.password, FreeLoopbackPort()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.password = c.password;
    config_.ldap_port = static_cast<std::uint16_t>(c.port);
    ProcessResult r = Check({}, "-1");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(Has(r.out, "successful connection")) << r.out;
    EXPECT_TRUE(EntryLines(r.out).empty());
    EXPECT_TRUE(Has(r.out, "[ERRO] LDAPProvider.")) << r.out;
    const std::string command_line = "[DEBU] CheckConnLDAP.CheckConnect.NESTED: ";
    const auto at = r.out.find(command_line);
    // The substr below needs a valid position, hence an ASSERT rather than an EXPECT.
    ASSERT_NE(at, std::string::npos) << r.out;
    // Takes the rest of the line after the prefix. With the prefix of 42 characters found at 100
    // and the newline at 180, it starts at 142 and takes 180 - 100 - 42 = 38 characters.
    const std::string text = r.out.substr(at + command_line.size(), r.out.find('\n', at) - at - command_line.size());
    EXPECT_FALSE(text.empty());
    // Comparing the two lines with each other avoids fixing the wording of the error, which
    // differs between the cases.
    EXPECT_TRUE(Has(r.out, "[DEBU] LDAPProvider.CheckConnect.connect.NESTED: " + text + "\n")) << r.out;
  }
}

// An IPv6 literal in ldap.url, with brackets or without: check-config takes
// it as a host, and the connection goes to that address.
TEST(CheckConnLDAPIPv6Test, AnIPv6AddressWithOrWithoutBrackets) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "this machine has no ::1 to listen on";
  SlapdFixture slapd;
  // Has to come before Start, like the other setup of the server.
  slapd.AlsoListenOnIPv6();
  ASSERT_EQ(slapd.Start(), "");
  TempDir dir;
  for (const char* url : {"[::1]", "::1"}) {
    SCOPED_TRACE(url);
    ConnectorConfig c = UsersConfig(slapd);
    // The quotes are part of the YAML: a bare `[::1]` would be read as a list.
    c.ldap_host = fmt::format("\"{}\"", url);
    c.extra = "integration:\n  uri: https://127.0.0.1:9/upload\n  token: tok-123-secret\n"
              "automation:\n  schedule: [\"30 2 * * 1-5 full\"]\n";
    const std::string config = c.Write(dir);
    ProcessResult check = RunConnector({"check-config", "-config", config}, "0");
    EXPECT_EQ(check.exit_code, 0) << check.out;
    EXPECT_TRUE(check.out.ends_with("config file is correct\n")) << check.out;

    ProcessResult r = RunConnector({"check-connect-ldap", "-config", config, "-limit", "1"}, "0");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Both spellings are logged with brackets, so the port stays distinct from the address.
    EXPECT_TRUE(Has(r.out, fmt::format("[INFO] CheckConnLDAP: [::1]:{}: connect ok", slapd.Port()))) << r.out;
    EXPECT_TRUE(r.out.ends_with("successful connection to ldap\n")) << r.out;
  }
}

class CheckConnKrelCliTest : public ::testing::Test {
 protected:
  ProcessResult Check() {
    ConnectorConfig c;
    c.ldap_port = 389;
    c.user_dn = "cn=reader,dc=pelloran,dc=local";
    c.password = "ldap-password-never-used";
    c.base_dn = "dc=pelloran,dc=local";
    // The file ends in a newline but the header is later compared with the bare token, so the
    // connector has to strip it.
    const std::string token_file = dir_.Write("token", std::string(kCheckConnectToken) + "\n", 0600);
    // The upload and test addresses differ in path, so the recorded path shows which one the
    // command used.
    c.extra = "integration:\n  uri: " + api_.URL("/api/upload") + "\n  connection_test_uri: " +
              api_.URL("/api/test") + "\n  token_file: " + token_file + "\n";
    ProcessResult r = RunConnector({"check-connect-krel", "-config", c.Write(dir_)}, "-1");
    EXPECT_FALSE(Has(r.out + r.err, kCheckConnectToken)) << r.out;
    return r;
  }

  TempDir dir_;
  FakeIntegrationAPI api_;
};

TEST_F(CheckConnKrelCliTest, AcceptedAndRefused) {
  api_.SetDefaultAnswer(Answer{200, ""});
  ProcessResult ok = Check();
  EXPECT_EQ(ok.exit_code, 0) << ok.out;
  EXPECT_TRUE(ok.out.ends_with("successful connection to krel\n")) << ok.out;

  api_.SetDefaultAnswer(Answer{401, ""});
  ProcessResult refused = Check();
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(Has(refused.out, "[DEBU] CheckConnKrel.Test.NESTED: integration: no authorization\n")) << refused.out;
  EXPECT_FALSE(Has(refused.out, "successful connection")) << refused.out;

  auto reqs = api_.Requests();
  // One request for each run: the 401 is not followed by a second attempt.
  ASSERT_EQ(reqs.size(), 2u);
  for (const RecordedRequest& req : reqs) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/api/test");
    EXPECT_EQ(req.Header("X-Client-Access-Token"), kCheckConnectToken);
  }
}

}  // namespace
}  // namespace krel::task
