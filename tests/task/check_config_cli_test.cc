#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "support/connector_config.h"
#include "support/process.h"
#include "support/test_keytab.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;

ProcessResult CheckConfig(const std::string& config_path) {
  return RunProcess(ConnectorBinary(), {"check-config", "-config", config_path}, ConnectorOptions());
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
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
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("\nconfig file is incorrect\n"), std::string::npos) << r.out;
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

// The schedules are parsed as the service parses them: a line the service
// would refuse makes the configuration incorrect, and every bad line is named.
TEST(CheckConfigCliTest, SchedulesAreParsedAsTheServiceParsesThem) {
  const std::string digits(30000, '1');
  struct Case {
    std::string name;
    std::string schedule;  // the YAML list
    std::vector<std::string> problems;  // the logged lines; none when the configuration is correct
  };
  const Case cases[] = {
      {"a valid expression", R"(["30 2 * * 1-5 full", "0 8, 20 * * * incremental"])", {}},
      {"every field a star", R"(["* * * * * full"])",
       {"[ERRO] checkConfig.parseSchedules: automation.schedule[0]: schedule is empty\n"}},
      {"every bad line, counted from zero",
       R"(["0 3 * * * full", "0 24 * * * full", "0 3 * * MON incremental"])",
       {"[ERRO] checkConfig.parseSchedules: automation.schedule[1]: schedule exceeds the maximum value. Shedule: "
        "[24]: max=[23], actual=[24]; automation.schedule[2]: schedule contains invalid characters. Fact: [0 3 * "
        "* MON]\n"}},
      {"a field too long for a number", "[\"" + digits + " * * * * full\"]",
       {"[ERRO] checkConfig.parseSchedules: automation.schedule[0]: invalid value. Not enough data. Schedules [" +
        digits + "]\n"}},
      // The task check comes first; the parser sees only lines that pass it.
      {"an unknown task", R"(["* * * * * daily"])",
       {"[ERRO] checkConfig.GetAutomation: automation.schedule[0] has an invalid type sync. Available: "
        "[full|incremental]\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ConnectorConfig config = Complete();
    config.extra = "integration:\n  uri: https://127.0.0.1:9/upload\n  token: tok-123-secret\n"
                   "automation:\n  schedule: " + c.schedule + "\n";
    ProcessResult r = CheckConfig(config.Write(dir));
    const bool correct = c.problems.empty();
    EXPECT_EQ(r.exit_code, correct ? 0 : 1);
    EXPECT_NE(r.out.find(correct ? "\nconfig file is correct\n" : "\nconfig file is incorrect\n"), std::string::npos)
        << r.out.substr(0, 2000);
    for (const std::string& line : c.problems) {
      EXPECT_NE(r.out.find(line), std::string::npos) << line.substr(0, 200) << "\n" << r.out.substr(0, 2000);
    }
    // Nothing else is wrong with the configuration; a failed check ends with
    // the line of the failed command.
    EXPECT_EQ(Occurrences(r.out, "[ERRO] checkConfig."), c.problems.size()) << r.out.substr(0, 2000);
    EXPECT_EQ(Occurrences(r.out, "[ERRO] execute: check-config failed: "), correct ? 0u : 1u) << r.out.substr(0, 2000);
  }
}

// What reads well but fails at the first run: each a problem naming its key,
// every one of them logged in the same run.
TEST(CheckConfigCliTest, FiltersHostsAndFilesThatWouldFailLater) {
  struct Case {
    std::string name;
    std::function<void(ConnectorConfig&, const TempDir&)> change;
    std::vector<std::string> problems;  // logged lines; none: the configuration is correct
  };
  const std::string integration = "integration:\n  uri: https://127.0.0.1:9/upload\n  token: tok-123-secret\n";
  const std::string automation = "automation:\n  schedule: [\"30 2 * * 1-5 full\"]\n";
  const Case cases[] = {
      {"good filters, hosts and files",
       [&](ConnectorConfig& c, const TempDir& dir) {
         c.searching = "- base_dn: ou=users,dc=pelloran,dc=local\n  filter: (&(objectClass=user)(mail=*))\n"
                       "  filters: [\"objectClass=person\", \"(cn=a\\\\28b\\\\29)\"]\n  domain_name: pelloran.local\n";
         c.ldap_host = "dc01.pelloran.local";
         c.extra = "log_file: " + dir.File("connector.log") + "\n" + integration + automation +
                   "metrics:\n  textfile: " + dir.File("node/new/krel.prom") + "\n";
       },
       {}},
      {"bad filters",
       [&](ConnectorConfig& c, const TempDir&) {
         c.searching = "- base_dn: ou=users,dc=pelloran,dc=local\n  filter: (objectClass=inetOrgPerson\n"
                       "  filters: [\"(cn=x)\", \"(&(a=b)(c=d)\"]\n  domain_name: pelloran.local\n";
       },
       {"[ERRO] checkConfig.checkFilters: ldap_searching[0].filter `(objectClass=inetOrgPerson` is not a valid LDAP "
        "search filter; ldap_searching[0].filters[1] `(&(a=b)(c=d)` is not a valid LDAP search filter\n"}},
      {"a DN with an escaped comma, as a DN writes it, inside a filter",
       [&](ConnectorConfig& c, const TempDir&) {
         c.searching = "- base_dn: ou=users,dc=pelloran,dc=local\n"
                       "  filter: '(memberOf=CN=Smith\\, John,OU=Groups,DC=pelloran,DC=local)'\n"
                       "  domain_name: pelloran.local\n";
       },
       {"[ERRO] checkConfig.checkFilters: ldap_searching[0].filter `(memberOf=CN=Smith\\, John,OU=Groups,DC=pelloran,"
        "DC=local)` is not a valid LDAP search filter: inside a filter a backslash starts an escape of two hex digits "
        "(\\28 for \"(\", \\2a for \"*\"), so a DN whose value holds an escaped comma, CN=Smith\\, John, is written "
        "CN=Smith\\5c, John\n"}},
      {"the same DN written for a filter",
       [&](ConnectorConfig& c, const TempDir&) {
         c.searching = "- base_dn: ou=users,dc=pelloran,dc=local\n"
                       "  filter: '(memberOf=CN=Smith\\5c, John,OU=Groups,DC=pelloran,DC=local)'\n"
                       "  domain_name: pelloran.local\n";
         c.extra = integration + automation;
       },
       {}},
      {"placeholders for hosts",
       [&](ConnectorConfig& c, const TempDir&) {
         c.ldap_host = "\"<dc01.example.com>\"";
         c.extra = "integration:\n  uri: \"https://<krel.example.com>/<upload path>\"\n"
                   "  connection_test_uri: https://user:pass-secret@krel host/test\n"
                   "  proxy_url: http://[::1]:3128\n  token: tok-123-secret\n" + automation;
       },
       {"[ERRO] checkConfig.checkHosts: ldap.url `<dc01.example.com>` is not a host name or address; "
        "integration.uri names the host `<krel.example.com>`, which is not a host name or address; "
        "integration.connection_test_uri names the host `krel host`, which is not a host name or address\n"}},
      {"a host with a port", [&](ConnectorConfig& c, const TempDir&) { c.ldap_host = "dc01:389"; },
       {"[ERRO] checkConfig.checkHosts: ldap.url `dc01:389` is not a host name or address\n"}},
      {"a log file in a missing directory and a text file below a file",
       [&](ConnectorConfig& c, const TempDir& dir) {
         dir.Write("plain", "");
         c.extra = "log_file: " + dir.File("missing/connector.log") + "\n" + integration + automation +
                   "metrics:\n  textfile: " + dir.File("plain/node/krel.prom") + "\n";
       },
       {"[ERRO] checkConfig.checkFiles: log_file `DIR/missing/connector.log`: the directory `DIR/missing` does not "
        "exist; metrics.textfile `DIR/plain/node/krel.prom`: `DIR/plain` is not a directory\n"}},
      {"directories where files belong",
       [&](ConnectorConfig& c, const TempDir& dir) {
         c.extra = "log_file: " + dir.Dir().string() + "\n" + integration + automation +
                   "metrics:\n  textfile: " + dir.Dir().string() + "\n";
       },
       {"[ERRO] checkConfig.checkFiles: log_file `DIR` is a directory; metrics.textfile `DIR` is a directory\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ConnectorConfig config = Complete();
    c.change(config, dir);
    ProcessResult r = CheckConfig(config.Write(dir));
    const bool correct = c.problems.empty();
    EXPECT_EQ(r.exit_code, correct ? 0 : 1);
    EXPECT_NE(r.out.find(correct ? "\nconfig file is correct\n" : "\nconfig file is incorrect\n"), std::string::npos)
        << r.out;
    for (std::string line : c.problems) {
      for (std::size_t at = line.find("DIR"); at != std::string::npos; at = line.find("DIR", at)) {
        line.replace(at, 3, dir.Dir().string());
      }
      EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // The problems alone; a failed check also ends with the command's own line.
    EXPECT_EQ(Occurrences(r.out, "[ERRO] checkConfig."), c.problems.size()) << r.out;
    EXPECT_EQ(r.out.find("pass-secret"), std::string::npos) << r.out;
  }
}

// Unknown keys stay ignored: each is a warning line, and the verdict is the
// one the known keys earn.
TEST(CheckConfigCliTest, UnknownKeysAreWarningsOnly) {
  TempDir dir;
  ConnectorConfig c = Complete();
  c.extra += "log_levle: 0\nparams_extra: {a: 1}\n";
  // The file's sections are written in a fixed order: the anchor is kept in
  // the entry that uses it.
  c.searching = "- x-common: &common {email: mail}\n  base_dn: ou=users,dc=pelloran,dc=local\n"
                "  filter: (objectClass=user)\n  domain_name: pelloran.local\n  fliter: (cn=*)\n"
                "  attribute_mapping: {<<: *common, user_id: uid}\n";
  ProcessResult r = RunProcess(ConnectorBinary(), {"check-config", "-config", c.Write(dir), "-log-level", "0"},
                               ConnectorOptions());
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(r.out.ends_with("\nconfig file is correct\n")) << r.out;
  EXPECT_EQ(r.out.find("[ERRO]"), std::string::npos) << r.out;
  for (const char* key : {"log_levle", "params_extra", "ldap_searching[0].fliter"}) {
    const std::string line = std::string("[INFO] checkConfig.unknownKeys: warning: unknown key ") + key + " is ignored\n";
    EXPECT_EQ(Occurrences(r.out, line), 1u) << line << r.out;
  }
  // The anchor is in use; the other known keys are not mentioned.
  EXPECT_EQ(Occurrences(r.out, "unknown key"), 3u) << r.out;
}

// A CA file must be a readable regular file holding certificates; each
// wrong one is a listed problem under the section it belongs to.
TEST(CheckConfigCliTest, CAFilesMustHoldCertificates) {
  struct Case {
    std::string name;
    std::string content;  // empty: the file does not exist
    std::string problem;  // empty: correct
  };
  const std::string pem = "-----BEGIN CERTIFICATE-----\n";
  const Case cases[] = {
      {"no certificate in it", "just text\n", "holds no PEM certificate"},
      {"a broken certificate", pem + "AAAA\n-----END CERTIFICATE-----\n", "a certificate in it cannot be read"},
      {"missing", "", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ConnectorConfig config = Complete();
    const std::string ca = c.content.empty() ? dir.File("missing.pem") : dir.Write("ca.pem", c.content);
    config.extra = "integration:\n  uri: https://127.0.0.1:9/upload\n  token: tok-123-secret\n  ca_file: " + ca +
                   "\nautomation:\n  schedule: [\"30 2 * * 1-5 full\"]\n";
    config.ldap_extra = "ca_file: " + ca + "\n";
    ProcessResult r = CheckConfig(config.Write(dir));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("[ERRO] checkConfig.GetIntegrationAPI: problems in integration API configuration: [CA "),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[ERRO] checkConfig.GetLDAPCredentials: congig.GetLDAPCredentials: problem in ldap "
                         "configuration: CA "),
              std::string::npos) << r.out;
    EXPECT_EQ(Occurrences(r.out, c.problem), 2u) << r.out;
  }
}

// The keys that name several controllers are checked for their forms, and a
// configuration with good ones is correct.
TEST(CheckConfigCliTest, ControllerKeysAreCheckedForTheirForms) {
  struct Case {
    std::string ldap_extra;
    std::string problem;  // empty: correct
  };
  const Case cases[] = {
      {"hosts: [dc1.corp.example, \"dc2.corp.example:3269\", \"[::1]:389\"]\n", ""},
      {"srv_domain: corp.example\nsite: Head-Office\ndns_server: 127.0.0.1:5353\n", ""},
      {"srv_domain: corp.example\ndns_server: [127.0.0.1:5353, \"[::1]:5353\", 10.0.1.53]\n", ""},
      {"srv_domain: corp.example\ndns_server: [127.0.0.1:5353, dns2.corp.example]\n",
       "ldap.dns_server[1] `dns2.corp.example`: expected an IP address with an optional port, such as 10.0.0.53 or "
       "[fd00::53]:53"},
      {"hosts: [\"dc1.corp.example:0\"]\nsite: Head-Office\n",
       "ldap.hosts[0] `dc1.corp.example:0`: PORT must be a number from 1 to 65535; ldap.site needs "
       "ldap.srv_domain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ldap_extra);
    TempDir dir;
    ConnectorConfig config = Complete();
    config.ldap_extra = c.ldap_extra;
    ProcessResult r = CheckConfig(config.Write(dir));
    if (c.problem.empty()) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_TRUE(r.out.ends_with("config file is correct\n")) << r.out;
      continue;
    }
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("[ERRO] checkConfig.GetLDAPCredentials: congig.GetLDAPCredentials: problem in ldap "
                         "configuration: " + c.problem + "\n"),
              std::string::npos) << r.out;
  }
}

// A Kerberos bind needs a keytab that is a private regular file holding a
// key of the principal; the password keys it leaves unused are named, as a
// warning.
TEST(CheckConfigCliTest, KeytabOfAKerberosBind) {
  const std::string principal = "krel-sync@CORP.EXAMPLE";
  enum class Keytab { kMissing, kOfPrincipal, kWorldReadable, kOfAnother };
  struct Case {
    std::string name;
    Keytab keytab;
    std::string ldap_extra;  // after the keytab line
    std::string user_dn;
    std::string error;                  // empty: correct
    std::vector<std::string> warnings;  // keys named unused
  };
  const std::string gssapi = "principal: " + principal + "\nbind: gssapi\n";
  const std::string credentials = "[ERRO] checkConfig.GetLDAPCredentials: congig.GetLDAPCredentials: problem in "
                                  "ldap configuration: ";
  const Case cases[] = {
      {"a private keytab with the key", Keytab::kOfPrincipal, gssapi, "", "", {"ldap.password_file"}},
      {"user_dn left in the file", Keytab::kOfPrincipal, gssapi, "cn=reader,dc=corp,dc=example", "",
       {"ldap.user_dn", "ldap.password_file"}},
      {"missing", Keytab::kMissing, gssapi, "", credentials + "keytab file: open KEYTAB: No such file or directory",
       {"ldap.password_file"}},
      {"world-readable", Keytab::kWorldReadable, gssapi, "",
       credentials + "keytab file: open KEYTAB: readable by others than its owner (mode 0644); it holds a secret, "
                     "make it mode 0600 (or 0640 for a group of its own)",
       {"ldap.password_file"}},
      {"no key for the principal", Keytab::kOfAnother, gssapi, "",
       "[ERRO] checkConfig.checkKeytab: ldap.keytab `KEYTAB` holds no key for the principal " + principal +
           " (it holds: other@CORP.EXAMPLE)",
       {"ldap.password_file"}},
      // No krb5.conf here: nothing says which realm's KDCs to find.
      {"a principal without a realm", Keytab::kOfPrincipal, "principal: krel-sync\nbind: gssapi\n", "",
       "[ERRO] checkConfig.checkKDC: ldap.bind: gssapi has no way to find a KDC: ldap.principal `krel-sync` names "
       "no realm (name@REALM) and no Kerberos configuration sets a default_realm",
       {"ldap.password_file"}},
      {"no principal", Keytab::kOfPrincipal, "bind: gssapi\n", "",
       credentials + "ldap.principal is required with ldap.bind: gssapi", {"ldap.password_file"}},
      {"an unknown bind", Keytab::kOfPrincipal, "bind: kerberos\n", "",
       credentials + "ldap.bind `kerberos` is neither simple nor gssapi", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string keytab = dir.File("krel-sync.keytab");
    if (c.keytab != Keytab::kMissing) {
      ASSERT_EQ(WriteRandomKeytab(keytab, c.keytab == Keytab::kOfAnother ? "other@CORP.EXAMPLE" : principal), "");
    }
    if (c.keytab == Keytab::kWorldReadable) {
      ASSERT_EQ(::chmod(keytab.c_str(), 0644), 0);
    }
    ConnectorConfig config = Complete();
    config.user_dn = c.user_dn;
    config.ldap_extra = "keytab: " + keytab + "\n" + c.ldap_extra;
    ProcessOptions options = ConnectorOptions();
    options.env["KRB5_CONFIG"] = "/dev/null";  // the machine's realm settings play no part
    ProcessResult r = RunProcess(ConnectorBinary(), {"check-config", "-config", config.Write(dir)}, options);
    std::string error = c.error;
    if (auto at = error.find("KEYTAB"); at != std::string::npos) error.replace(at, 6, keytab);
    EXPECT_EQ(r.exit_code, error.empty() ? 0 : 1) << r.out;
    EXPECT_TRUE(r.out.ends_with(error.empty() ? "config file is correct\n" : "config file is incorrect\n")) << r.out;
    if (!error.empty()) {
      EXPECT_NE(r.out.find(error + "\n"), std::string::npos) << error << "\n" << r.out;
    }
    for (const std::string& key : c.warnings) {
      const std::string line =
          "[INFO] checkConfig.unusedKeys: warning: " + key + " is not used with ldap.bind: gssapi\n";
      EXPECT_EQ(Occurrences(r.out, line), 1u) << line << r.out;
    }
    EXPECT_EQ(Occurrences(r.out, "is not used with ldap.bind"), c.warnings.size()) << r.out;
    EXPECT_EQ(r.out.find("s3cret-ldap-password"), std::string::npos);
  }
}

TEST(CheckConfigCliTest, WithoutAConfigurationPath) {
  ProcessResult r = CheckConfig("");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("[ERRO] execute.provider.GetConfig: -config flag not set"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("config file is"), std::string::npos);
}

}  // namespace
}  // namespace krel::task
