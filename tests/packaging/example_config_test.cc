// The example configuration that the packages install as
// /etc/krel/ad-connector.yml: it must stay readable by the connector, document
// the real defaults, and become a correct configuration once the operator has
// created the secret files it names.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "config/general.h"
#include "entity/attribute_mapping.h"
#include "scheduler/parser.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "util/read_file.h"

namespace krel::packaging {
namespace {

using namespace krel::testing;

const std::string kExamplePath = std::string(KREL_SOURCE_DIR) + "/packaging/ad-connector.yml";

// The secret files the example names, each to be created by the operator.
constexpr const char* kPublicKeyPlaceholder = "/etc/krel/<krel-public-key.pem>";
constexpr const char* kTokenPlaceholder = "/etc/krel/<integration-token>";
constexpr const char* kPasswordPlaceholder = "/etc/krel/<ldap-password>";

ProcessResult CheckConfig(const std::string& path) {
  return RunProcess(ConnectorBinary(), {"check-config", "-config", path}, ConnectorOptions());
}

std::string ExampleText() {
  auto text = util::ReadFile(kExamplePath, 1 << 20);
  EXPECT_TRUE(text.has_value()) << kExamplePath;
  return text.value_or("");
}


using Replacements = std::vector<std::pair<std::string, std::string>>;

// A line of the shipped file filled in: the `named` placeholders replaced,
// then every other value with its angle brackets taken off
// ("<DC=example,DC=com>" -> "DC=example,DC=com").
std::string FillLine(std::string line, const Replacements& named) {
  for (const auto& [from, to] : named) {
    if (const std::size_t at = line.find(from); at != std::string::npos) line.replace(at, from.size(), to);
  }
  for (std::size_t open = line.find('<'); open != std::string::npos; open = line.find('<', open)) {
    const std::size_t close = line.find('>', open);
    if (close == std::string::npos) break;
    line.erase(close, 1);
    line.erase(open, 1);
  }
  return line;
}

// The shipped file with every line filled in but those starting with
// `keep` (indentation included), which stay as shipped. The secret files are
// made in `dir`, mode 0600, and the API's paths named.
std::string FilledIn(const std::string& text, const TempDir& dir, const std::string& keep = "") {
  const Replacements named = {
      {kPublicKeyPlaceholder, dir.Write("krel.pem", PublicKeyPEM(SharedRSAKey()), 0600)},
      {kTokenPlaceholder, dir.Write("token", "tok-example-secret\n", 0600)},
      {kPasswordPlaceholder, dir.Write("password", "pw-example-secret\n", 0600)},
      {"<upload path>", "api/integration/upload"},
      {"<connection test path>", "api/integration/test"},
  };
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    out += (!keep.empty() && line.starts_with(keep) ? line : FillLine(line, named)) + "\n";
  }
  return out;
}

TEST(ExampleConfigTest, ParsesAndWritesDownTheDefaults) {
  auto example = config::Parse(kExamplePath);
  ASSERT_TRUE(example.has_value()) << example.error().Message();
  // An empty file gets every default; the example claims to show them.
  auto defaults = config::ParseText("");
  ASSERT_TRUE(defaults.has_value());

  const config::ParamsSection& got = example->params;
  const config::ParamsSection& want = defaults->params;
  EXPECT_EQ(got.processing_users_batch_count, want.processing_users_batch_count);
  EXPECT_EQ(got.upload_data_max_size, want.upload_data_max_size);
  EXPECT_EQ(got.upload_data_max_records, want.upload_data_max_records);
  // The status command asks only at the default path, and the service unit
  // cleans up a socket left there.
  EXPECT_EQ(got.unix_sock_path, "/var/run/krel-ad-connector.sock");
  EXPECT_EQ(got.filtering_not_allowed_domains, want.filtering_not_allowed_domains);
  EXPECT_EQ(example->params.filtering_incorrect_values, defaults->params.filtering_incorrect_values);
  // The journal gets the log unless the operator names a file; info and
  // errors without the debug lines every error would otherwise drag along.
  EXPECT_EQ(example->logfile, "");
  EXPECT_EQ(example->log_level, 0);
  EXPECT_FALSE(example->ldap.switch_to_tls_skip_verify);
  EXPECT_NE(example->ldap.port, 0) << "port 0 cannot be dialled";

  // The parts that need no secret files resolve once their placeholders
  // are filled in.
  TempDir dir;
  auto filled = config::ParseText(FilledIn(ExampleText(), dir));
  ASSERT_TRUE(filled.has_value()) << filled.error().Message();
  auto searches = filled->ResolveLDAPSearches();
  ASSERT_TRUE(searches.has_value()) << searches.error().Message();
  EXPECT_EQ(searches->size(), 1u);
  auto automation = example->ResolveAutomation();
  ASSERT_TRUE(automation.has_value()) << automation.error().Message();
  auto schedules = scheduler::parseSchedules(automation->schedules);
  EXPECT_TRUE(schedules.has_value()) << schedules.error().Message();

  // The deletion safeguard is on, with the values a section of its own name
  // alone would get, and its state where the unit lets the service write.
  auto safeguard = example->ResolveSafeguard();
  ASSERT_TRUE(safeguard.has_value()) << safeguard.error().Message();
  ASSERT_TRUE(safeguard->has_value());
  auto bare = config::ParseText("safeguard: {}")->ResolveSafeguard();
  ASSERT_TRUE(bare && bare->has_value());
  EXPECT_EQ((*safeguard)->state_file, (*bare)->state_file);
  EXPECT_EQ((*safeguard)->max_drop_percent, (*bare)->max_drop_percent);
  EXPECT_EQ((*safeguard)->min_users, (*bare)->min_users);
  auto unit = util::ReadFile(std::string(KREL_SOURCE_DIR) + "/packaging/krel-ad-connector.service", 1 << 20);
  ASSERT_TRUE(unit.has_value());
  EXPECT_TRUE((*safeguard)->state_file.starts_with("/var/lib/krel-ad-connector/"));
  EXPECT_NE(unit->find("\nStateDirectory=krel-ad-connector\n"), std::string::npos);
}

TEST(ExampleConfigTest, CheckConfigStopsOnlyAtThePlaceholders) {
  ProcessResult r = CheckConfig(kExamplePath);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\nconfig file is incorrect\n"), std::string::npos) << r.out;
  const std::vector<std::pair<const char*, const char*>> failing = {
      {"[ERRO] checkConfig.GetIntegrationAPI: ", kTokenPlaceholder},
      {"[ERRO] checkConfig.GetKrelPubKey: ", kPublicKeyPlaceholder},
      {"[ERRO] checkConfig.GetLDAPCredentials: ", kPasswordPlaceholder},
  };
  for (const auto& [prefix, file] : failing) {
    std::size_t at = r.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << prefix << "\n" << r.out;
    std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_NE(line.find(file), std::string::npos) << line;
  }
  // The hosts to fill in, each named.
  EXPECT_NE(r.out.find("[ERRO] checkConfig.checkHosts: ldap.url `<dc01.example.com>` is not a host name or address; "
                       "integration.uri names the host `<krel.example.com>`, which is not a host name or address; "
                       "integration.connection_test_uri names the host `<krel.example.com>`, which is not a host "
                       "name or address\n"),
            std::string::npos)
      << r.out;
  // The values to fill in that no file or host check would catch.
  EXPECT_NE(r.out.find("[ERRO] checkConfig.GetLDAPSearches: domain_name still holds the placeholder `<example.com>`: "
                       "replace it with the real value; ldap_searching[0].base_dn still holds the placeholder "
                       "`<OU=Staff,DC=example,DC=com>`: replace it with the real value\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("unknown key"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("checkConfig.GetAutomation"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("checkConfig.parseSchedules"), std::string::npos) << r.out;
}

TEST(ExampleConfigTest, CorrectOnceEveryPlaceholderIsFilledIn) {
  TempDir dir;
  ProcessResult r = CheckConfig(dir.Write("ad-connector.yml", FilledIn(ExampleText(), dir), 0640));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("config file is correct\n")) << r.out;
  EXPECT_EQ(r.out.find("[ERRO]"), std::string::npos) << r.out;
}

// Any one placeholder left, all others filled in, makes the file incorrect
// with a problem that names the key.
TEST(ExampleConfigTest, EachPlaceholderLeftIsAProblemNamingItsKey) {
  struct Case {
    std::string line;     // the start of the line left as shipped
    std::string problem;  // in the logged problems
  };
  const Case cases[] = {
      {"domain_name: ", "GetLDAPSearches: domain_name still holds the placeholder `<example.com>`"},
      {"  public_key_file: ", "GetKrelPubKey: problem in Krel public key configuration: krel.public_key_file still "
                              "holds the placeholder `<krel-public-key.pem>`"},
      {"  uri: ", "checkHosts: integration.uri names the host `<krel.example.com>`, which is not a host name"},
      {"  token_file: ", "integration.token_file still holds the placeholder `<integration-token>`"},
      {"  url: ", "checkHosts: ldap.url `<dc01.example.com>` is not a host name or address"},
      {"  user_dn: ", "GetLDAPCredentials: problem in ldap configuration: ldap.user_dn still holds the placeholder "
                      "`<CN=krel-reader,OU=Service Accounts,DC=example,DC=com>`"},
      {"  password_file: ", "ldap.password_file still holds the placeholder `<ldap-password>`"},
      {"  base_dn: ", "ldap.base_dn still holds the placeholder `<DC=example,DC=com>`"},
      {"    base_dn: ", "GetLDAPSearches: ldap_searching[0].base_dn still holds the placeholder "
                        "`<OU=Staff,DC=example,DC=com>`"},
  };
  const std::string text = ExampleText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_NE(text.find("\n" + c.line + "\""), std::string::npos) << "no such line in the example";
    TempDir dir;
    ProcessResult r = CheckConfig(dir.Write("ad-connector.yml", FilledIn(text, dir, c.line), 0640));
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("[ERRO] checkConfig."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.problem), std::string::npos) << c.problem << "\n" << r.out;
  }
  // The host of the API filled in, its path not.
  TempDir dir;
  std::string yaml = FilledIn(text, dir, "  uri: ");
  const std::string shipped = "https://<krel.example.com>/<upload path>";
  yaml.replace(yaml.find(shipped), shipped.size(), "https://krel.example.com/<upload path>");
  ProcessResult r = CheckConfig(dir.Write("ad-connector.yml", yaml, 0640));
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("[ERRO] checkConfig.GetIntegrationAPI: problems in integration API configuration: "
                       "[integration.uri still holds the placeholder `<upload path>`: replace it with the real value]"),
            std::string::npos)
      << r.out;
}

// The mapping of the first search definition, resolved; none after a failure was added.
std::optional<entity::AttributeMapping> ResolvedMapping(const std::string& yaml) {
  auto cfg = config::ParseText(yaml);
  if (!cfg) {
    ADD_FAILURE() << cfg.error().Message() << "\n" << yaml;
    return std::nullopt;
  }
  auto searches = cfg->ResolveLDAPSearches();
  if (!searches || searches->empty()) {
    ADD_FAILURE() << (searches ? "no search definition" : searches.error().Message()) << "\n" << yaml;
    return std::nullopt;
  }
  return searches->front().attribute_mapping;
}

// The active-directory-example block of docs/active-directory.md, the
// configuration the test suite runs against a domain controller.
std::string ActiveDirectoryGuideExample() {
  const std::string path = std::string(KREL_SOURCE_DIR) + "/docs/active-directory.md";
  auto guide = util::ReadFile(path, 1 << 20);
  EXPECT_TRUE(guide.has_value()) << path;
  const std::string start = "<!-- active-directory-example -->\n```yaml\n";
  const std::size_t from = guide ? guide->find(start) : std::string::npos;
  const std::size_t to = from == std::string::npos ? from : guide->find("```\n<!-- end -->", from);
  EXPECT_NE(to, std::string::npos) << path << " has no active-directory-example block";
  return to == std::string::npos ? "" : guide->substr(from + start.size(), to - from - start.size());
}

// The shipped file starts on the road the Active Directory guide takes: the
// same id, the same disabled and expiry rules, and the lock-out rule ready to
// be switched on.
TEST(ExampleConfigTest, MapsAccountsAsTheActiveDirectoryGuideDoes) {
  const std::string text = ExampleText();
  TempDir dir;
  auto shipped = ResolvedMapping(FilledIn(text, dir));
  auto guide = ResolvedMapping(ActiveDirectoryGuideExample());
  ASSERT_TRUE(shipped && guide);
  EXPECT_EQ(shipped->user_id, "objectguid");
  EXPECT_EQ(shipped->user_id, guide->user_id);
  EXPECT_EQ(shipped->set_user_status_blocked_if_attr_has_bits, guide->set_user_status_blocked_if_attr_has_bits);
  EXPECT_EQ(shipped->set_user_status_blocked_if_attr_expired, guide->set_user_status_blocked_if_attr_expired);
  EXPECT_FALSE(shipped->set_user_status_blocked_if_attr_has_bits.empty());
  EXPECT_FALSE(shipped->set_user_status_blocked_if_attr_expired.empty());

  // Uncommenting the lock-out line in place of the active one keeps the
  // disabled bit and adds the lock-out bit.
  const std::string active = "\n  set_user_status_blocked_if_attr_has_bits: ";
  const std::string commented = "\n  # set_user_status_blocked_if_attr_has_bits: ";
  const std::size_t at = text.find(active);
  const std::size_t lockout = text.find(commented);
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(lockout, std::string::npos) << "no commented lock-out rule";
  // "  # set_...: {...}" becomes "  set_...: {...}" in the active line's place.
  const std::string line = text.substr(lockout + 1, text.find('\n', lockout + 1) - lockout - 1);
  const std::string uncommented = "  " + line.substr(std::string_view("  # ").size());
  std::string with_lockout = text;
  with_lockout.replace(at + 1, text.find('\n', at + 1) - at - 1, uncommented);
  auto locked = ResolvedMapping(FilledIn(with_lockout, dir));
  ASSERT_TRUE(locked);
  const entity::AttrRules want = {{"useraccountcontrol", "2"}, {"msds-user-account-control-computed", "16"}};
  EXPECT_EQ(locked->set_user_status_blocked_if_attr_has_bits, want);
}

// The metrics section is shipped commented out; uncommented, it is correct
// and writes where the unit lets the service write.
TEST(ExampleConfigTest, TheCommentedMetricsSectionWorksUncommented) {
  const std::string text = ExampleText();
  const std::size_t start = text.find("\n#metrics:\n");
  ASSERT_NE(start, std::string::npos);
  std::string section;
  for (std::size_t at = start + 1; at < text.size() && text.compare(at, 1, "#") == 0;) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at + 1, end - at - 1);
    // Uncomment the keys; the comments between them stay comments.
    section += (line.starts_with("  #") ? "#" + line : line) + "\n";
    at = end + 1;
  }
  auto cfg = config::ParseText(section);
  ASSERT_TRUE(cfg) << cfg.error().Message() << "\n" << section;
  EXPECT_TRUE(cfg->unknown_keys.empty());
  auto metrics = cfg->ResolveMetrics();
  ASSERT_TRUE(metrics && metrics->has_value()) << section;
  EXPECT_TRUE((*metrics)->listen.has_value());
  EXPECT_TRUE((*metrics)->textfile.starts_with("/var/lib/prometheus/node-exporter/")) << (*metrics)->textfile;
  auto unit = util::ReadFile(std::string(KREL_SOURCE_DIR) + "/packaging/krel-ad-connector.service", 1 << 20);
  ASSERT_TRUE(unit.has_value());
  EXPECT_NE(unit->find("\nReadWritePaths=-/var/lib/prometheus/node-exporter\n"), std::string::npos);
}

}  // namespace
}  // namespace krel::packaging
