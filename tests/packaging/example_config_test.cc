// The example configuration that the packages install as
// /etc/krel/ad-connector.yml: it must stay readable by the connector, document
// the real defaults, and become a correct configuration once the operator has
// created the secret files it names.
#include <gtest/gtest.h>

#include <optional>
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

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  ASSERT_NE(text.find(from), std::string::npos) << from << " is not in the example";
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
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

  // The parts that need no secret files resolve as they stand.
  auto searches = example->ResolveLDAPSearches();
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
  EXPECT_EQ(r.out.find("checkConfig.GetLDAPSearches"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("unknown key"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("checkConfig.GetAutomation"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("checkConfig.parseSchedules"), std::string::npos) << r.out;
}

TEST(ExampleConfigTest, CorrectOnceTheSecretFilesExist) {
  TempDir dir;
  std::string text = ExampleText();
  ReplaceAll(text, kPublicKeyPlaceholder, dir.Write("krel.pem", PublicKeyPEM(GenerateRSAKey(2048)), 0600));
  ReplaceAll(text, kTokenPlaceholder, dir.Write("token", "tok-example-secret\n", 0600));
  ReplaceAll(text, kPasswordPlaceholder, dir.Write("password", "pw-example-secret\n", 0600));
  ReplaceAll(text, "<dc01.example.com>", "dc01.example.com");
  ReplaceAll(text, "<krel.example.com>", "krel.example.com");

  ProcessResult r = CheckConfig(dir.Write("ad-connector.yml", text, 0640));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("config file is correct\n")) << r.out;
  EXPECT_EQ(r.out.find("[ERRO]"), std::string::npos) << r.out;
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
  auto shipped = ResolvedMapping(text);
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
  auto locked = ResolvedMapping(with_lockout);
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
