// One rule for every file that holds a secret (ldap.password_file,
// integration.token_file, ldap.keytab): others than its owner and its group
// must neither read nor write it. check-config lists such a file, and the
// command that reads it fails, each naming the path and the mode to set.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/connector_config.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"
#include "support/test_keytab.h"

namespace krel::task {
namespace {

using namespace krel::testing;

constexpr const char* kKeytabPrincipal = "krel-sync@CORP.EXAMPLE";

enum class SecretKind { kPassword, kToken, kKeytab };

struct SecretFileCase {
  const char* name;
  SecretKind secret;
  std::vector<std::string> reader;  // the command that reads the file
};

// A configuration whose secret of the kind `secret` is in a file of mode
// `mode`; the others are written in the file. Nothing listens on the ports.
std::string ConfigWithSecretFile(const TempDir& dir, SecretKind secret, mode_t mode, std::string& file) {
  ConnectorConfig c = OfflineConfig();
  std::string integration = "integration:\n  uri: https://127.0.0.1:9/upload\n  connection_test_uri: "
                            "https://127.0.0.1:9/test\n";
  switch (secret) {
    case SecretKind::kPassword:
      // ConnectorConfig keeps the password in a file of its own, 0600.
      file = dir.File("ad-connector.yml.ldap-password");
      integration += "  token: tok-123-secret\n";
      break;
    case SecretKind::kToken:
      file = dir.Write("token", "tok-123-secret\n", 0600);
      integration += "  token_file: " + file + "\n";
      break;
    case SecretKind::kKeytab:
      file = dir.File("krel-sync.keytab");
      EXPECT_EQ(WriteRandomKeytab(file, kKeytabPrincipal), "");
      c.user_dn.clear();
      c.ldap_host = "dc1.corp.example";  // the service principal's host: a name, not an address
      c.ldap_extra = "bind: gssapi\nkeytab: " + file + "\nprincipal: " + kKeytabPrincipal + "\n";
      integration += "  token: tok-123-secret\n";
      break;
  }
  c.extra = integration + "automation:\n  schedule: [\"30 2 * * 1-5 full\"]\n";
  const std::string path = c.Write(dir);
  EXPECT_EQ(::chmod(file.c_str(), mode), 0) << file;
  return path;
}

ProcessResult RunWithConfig(std::vector<std::string> args, const std::string& config) {
  args.insert(args.end(), {"-config", config});
  ProcessOptions options = ConnectorOptions();
  options.env["KRB5_CONFIG"] = "/dev/null";  // the machine's realm settings play no part
  return RunProcess(ConnectorBinary(), args, options);
}

TEST(SecretFilesCliTest, NoneThatOthersCanReadOrWrite) {
  const SecretFileCase files[] = {
      {"ldap.password_file", SecretKind::kPassword, {"check-connect-ldap"}},
      {"integration.token_file", SecretKind::kToken, {"check-connect-krel"}},
      {"ldap.keytab", SecretKind::kKeytab, {"check-connect-ldap"}},
  };
  struct Mode {
    mode_t mode;
    const char* refused;  // what others may do with it; empty: accepted
  };
  const Mode modes[] = {
      {0600, ""}, {0400, ""}, {0640, ""}, {0660, ""},
      {0644, "readable"}, {0604, "readable"}, {0602, "writable"}, {0666, "readable"},
  };
  for (const SecretFileCase& f : files) {
    for (const Mode& m : modes) {
      SCOPED_TRACE(fmt::format("{} of mode {:04o}", f.name, m.mode));
      TempDir dir;
      std::string file;
      const std::string config = ConfigWithSecretFile(dir, f.secret, m.mode, file);
      const std::string problem =
          fmt::format("open {}: {} by others than its owner (mode {:04o}); it holds a secret, make it mode 0600 (or "
                      "0640 for a group of its own)",
                      file, m.refused, m.mode);
      ProcessResult check = RunWithConfig({"check-config"}, config);
      if (*m.refused == '\0') {
        EXPECT_EQ(check.exit_code, 0) << check.out;
        EXPECT_TRUE(check.out.ends_with("config file is correct\n")) << check.out;
        continue;
      }
      EXPECT_EQ(check.exit_code, 1) << check.out;
      EXPECT_NE(check.out.find("[ERRO] checkConfig."), std::string::npos) << check.out;
      EXPECT_NE(check.out.find(problem), std::string::npos) << problem << "\n" << check.out;
      ProcessResult reader = RunWithConfig(f.reader, config);
      EXPECT_EQ(reader.exit_code, 1) << reader.out;
      EXPECT_NE(reader.out.find(problem), std::string::npos) << problem << "\n" << reader.out;
      // Stopped before it reached for a server.
      EXPECT_EQ(reader.out.find("127.0.0.1:9"), std::string::npos) << reader.out;
      EXPECT_EQ((check.out + reader.out).find("tok-123-secret"), std::string::npos);
      EXPECT_EQ((check.out + reader.out).find("s3cret-ldap-password"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace krel::task
