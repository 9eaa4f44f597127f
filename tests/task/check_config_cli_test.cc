#include <gtest/gtest.h>

#include "support/connector_config.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;

ProcessResult CheckConfig(const std::string& config_path) {
  ProcessOptions options;
  options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", std::nullopt}, {"CLI_MODE", std::nullopt}};
  return RunProcess(ConnectorBinary(), {"check-config", "-config", config_path}, options);
}

ConnectorConfig Complete() {
  ConnectorConfig c;
  c.ldap_port = 389;
  c.user_dn = "cn=reader,dc=pelloran,dc=local";
  c.password = "s3cret-ldap-password";
  c.base_dn = "dc=pelloran,dc=local";
  c.key = GenerateRSAKey(2048);
  c.searching = "- base_dn: ou=users,dc=pelloran,dc=local\n  filter: (objectClass=user)\n  domain_name: pelloran.local\n";
  c.mapping = "email: mail\n";
  c.extra =
      "integration:\n  uri: https://127.0.0.1:9/upload\n  token: tok-123-secret\n"
      "automation:\n  schedule: [\"30 2 * * 1-5 full\"]\n";
  return c;
}

TEST(CheckConfigCliTest, CorrectConfiguration) {
  TempDir dir;
  ProcessResult r = CheckConfig(Complete().Write(dir));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.ends_with("config file is correct\n")) << r.out;
  EXPECT_EQ(r.out.find("[ERRO]"), std::string::npos) << r.out;
}

TEST(CheckConfigCliTest, EveryProblemIsLoggedInOneRun) {
  TempDir dir;
  ConnectorConfig c = Complete();
  c.key = GenerateECKey();
  c.mapping = "user_id: uid\n";  // no email attribute
  c.extra = "integration:\n  token: tok-123-secret\n";  // no uri, no schedules
  c.password = "";
  std::string path = c.Write(dir);
  dir.Write("ad-connector.yml.ldap-password", "", 0000);
  ProcessResult r = CheckConfig(path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.ends_with("config file is incorrect\n")) << r.out;
  for (const char* line : {
           "[ERRO] checkConfig.GetLDAPSearches: ",
           "[ERRO] checkConfig.GetIntegrationAPI: problems in integration API configuration: [no uri specified for "
           "connection]",
           "[ERRO] checkConfig.GetKrelPubKey: problem in Krel public key configuration: public key parsing: key type "
           "is not RSA",
           "[ERRO] checkConfig.GetAutomation: launch schedule not specified",
       }) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  EXPECT_EQ(r.out.find("tok-123-secret"), std::string::npos);
}

TEST(CheckConfigCliTest, WithoutAConfigurationPath) {
  ProcessResult r = CheckConfig("");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[ERRO] execute.provider.GetConfig: -config flag not set"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("config file is"), std::string::npos);
}

}  // namespace
}  // namespace krel::task
