// Values left unfinished: a `<...>` placeholder, or a DN that libldap cannot
// read. check-config names each key, and a command that needs the key stops
// at its start with the same problem, before it connects anywhere.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/connector_config.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;

// Writes configurations that differ from OfflineConfig in a chosen value, runs the binary on them
// and compares its exit code and log text. Both tests are tables whose `change` function edits a
// fresh ConnectorConfig before it is written to a temporary directory. The first runs check-config
// and covers accepted values as well as rejected ones; the second runs the commands that use the
// values and also checks that the directory's address never appears in their output. This text is
// the shared end of the DN messages, so it has to match the binary's wording to the character.
constexpr const char* kNotADN =
    "is not a valid DN: write it as NAME=VALUE pairs separated by commas, such as CN=krel-reader,OU=Service "
    "Accounts,DC=example,DC=com (a comma inside a value as \\,)";

// Counts occurrences that don't overlap, so two on one line count as two; for a log prefix that
// amounts to the number of lines. `part` must not be empty, because the search moves on by its
// length.
std::size_t LinesWith(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Builds one item of the search list. `keys` continues that item, so its lines need an indent of
// two spaces and a final newline, and it has to supply the search base.
std::string SearchWith(const std::string& keys) {
  return "- filter: (objectClass=user)\n  domain_name: pelloran.local\n" + keys;
}

TEST(ConfigValuesCliTest, PlaceholdersAndInvalidDNsAreProblemsNamingTheirKey) {
  struct Case {
    std::string name;
    std::function<void(ConnectorConfig&)> change;
    std::string problem;  // in the one logged problem line; empty: the configuration is correct
  };
  // Accepted forms sit beside rejected ones to mark the limits of the check: a principal name or a
  // down-level logon name passes as bind name while the bare `reader` does not, and an empty base
  // passes. In `CN=Smith, John,...` the unescaped comma ends the first pair and leaves ` John`
  // without an equals sign.
  const Case cases[] = {
      {"the bind DN a placeholder", [](ConnectorConfig& c) { c.user_dn = "<CN=krel-reader,DC=example,DC=com>"; },
       "checkConfig.GetLDAPCredentials: congig.GetLDAPCredentials: problem in ldap configuration: ldap.user_dn still "
       "holds the placeholder `<CN=krel-reader,DC=example,DC=com>`: replace it with the real value\n"},
      {"the bind DN a bare name", [](ConnectorConfig& c) { c.user_dn = "reader"; },
       std::string("ldap.user_dn `reader` ") + kNotADN + "\n"},
      {"the bind name as a user principal name", [](ConnectorConfig& c) { c.user_dn = "krel-reader@pelloran.local"; },
       ""},
      {"the bind name as a down-level logon name", [](ConnectorConfig& c) { c.user_dn = "PELLORAN\\\\krel-reader"; },
       ""},
      {"the base DN with an unescaped comma in a value",
       [](ConnectorConfig& c) { c.base_dn = "CN=Smith, John,DC=pelloran,DC=local"; },
       std::string("ldap.base_dn `CN=Smith, John,DC=pelloran,DC=local` ") + kNotADN + "\n"},
      {"the base DN empty: the root", [](ConnectorConfig& c) { c.base_dn = ""; }, ""},
      {"a search base with LDAPv2 separators",
       [](ConnectorConfig& c) { c.searching = SearchWith("  base_dn: ou=users;dc=pelloran;dc=local\n"); },
       std::string("checkConfig.GetLDAPSearches: ldap_searching[0].base_dn `ou=users;dc=pelloran;dc=local` ") +
           kNotADN + "\n"},
      {"the second of several search bases",
       [](ConnectorConfig& c) {
         // YAML keeps a backslash inside single quotes as it is, so the first base reaches the
         // program as `OU=Smith\, John,...` and is valid. The second has an empty pair between its
         // two commas and is reported as base_dns[1], counted from zero.
         c.searching = SearchWith("  base_dns: ['OU=Smith\\, John,DC=pelloran,DC=local', 'ou=staff,,dc=pelloran']\n");
       },
       std::string("checkConfig.GetLDAPSearches: ldap_searching[0].base_dns[1] `ou=staff,,dc=pelloran` ") + kNotADN +
           "\n"},
      {"a search base a placeholder",
       [](ConnectorConfig& c) { c.searching = SearchWith("  base_dn: \"<OU=Staff,DC=example,DC=com>\"\n"); },
       "checkConfig.GetLDAPSearches: ldap_searching[0].base_dn still holds the placeholder "
       "`<OU=Staff,DC=example,DC=com>`: replace it with the real value\n"},
      {"a filter with a placeholder, another with comparisons",
       [](ConnectorConfig& c) {
         // The first filter contains both `<` and `>` as comparisons and must not be taken for a
         // placeholder; only filters[1] may be reported.
         c.searching = "- base_dn: ou=users,dc=pelloran,dc=local\n  domain_name: pelloran.local\n"
                       "  filters: [\"(&(uidNumber>=1000)(uidNumber<=2000))\", \"(memberOf=<group DN>)\"]\n";
       },
       "checkConfig.GetLDAPSearches: ldap_searching[0].filters[1] still holds the placeholder `<group DN>`: replace "
       "it with the real value\n"},
      {"the allowed domain a placeholder",
       [](ConnectorConfig& c) {
         // SearchWith is not used here because it sets a domain_name in the search. Without one
         // there, the key at the top level is the one at fault.
         c.searching = "- base_dn: ou=users,dc=pelloran,dc=local\n  filter: (objectClass=user)\n";
         c.extra += "domain_name: \"<example.com>\"\n";
       },
       "checkConfig.GetLDAPSearches: domain_name still holds the placeholder `<example.com>`: replace it with the "
       "real value\n"},
      {"an attribute of the mapping a placeholder", [](ConnectorConfig& c) { c.mapping = "email: \"<mail attribute>\"\n"; },
       "checkConfig.GetLDAPSearches: ldap_attribute_mapping.email still holds the placeholder `<mail attribute>`"},
      {"the path of the upload a placeholder",
       [](ConnectorConfig& c) {
         // Assigns instead of appending, so this is the only integration section that `extra` puts
         // in the file.
         c.extra = "integration:\n  uri: https://127.0.0.1:9/<upload path>\n  token: tok-123-secret\n"
                   "automation:\n  schedule: [\"30 2 * * 1-5 full\"]\n";
       },
       "checkConfig.GetIntegrationAPI: problems in integration API configuration: [integration.uri still holds the "
       "placeholder `<upload path>`: replace it with the real value]\n"},
      {"the safeguard's state file a placeholder",
       [](ConnectorConfig& c) { c.extra += "safeguard:\n  state_file: /var/lib/<state dir>/state.json\n"; },
       "checkConfig.GetSafeguard: problems in safeguard configuration: [safeguard.state_file still holds the "
       "placeholder `<state dir>`: replace it with the real value]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ConnectorConfig config = OfflineConfig();
    c.change(config);
    ProcessResult r = RunProcess(ConnectorBinary(), {"check-config", "-config", config.Write(dir)}, ConnectorOptions());
    // An empty problem stands for a configuration that has to pass, with exit code 0 and no error
    // line.
    const bool correct = c.problem.empty();
    EXPECT_EQ(r.exit_code, correct ? 0 : 1) << r.out;
    if (!correct) {
      // A search within the output, so a case may give just the part of the line that matters,
      // with or without the step names before it.
      EXPECT_NE(r.out.find(c.problem), std::string::npos) << c.problem << "\n" << r.out;
    }
    // One bad value has to give exactly one error line; a second would mean that it is reported
    // twice or that another key fails too.
    EXPECT_EQ(LinesWith(r.out, "[ERRO] checkConfig."), correct ? 0u : 1u) << r.out;
  }
}

// The commands that need a key stop on the same problem at their start: the
// directory's port has nothing listening, so reaching it would fail otherwise.
TEST(ConfigValuesCliTest, CommandsThatNeedTheKeyStopAtTheirStart) {
  struct Case {
    std::vector<std::string> command;
    std::function<void(ConnectorConfig&)> change;
    std::string problem;
  };
  // These edits are shared by several commands, so each command is shown to stop on the same
  // fault.
  const auto bad_bind_dn = [](ConnectorConfig& c) { c.user_dn = "reader"; };
  const auto placeholder_base = [](ConnectorConfig& c) {
    c.searching = SearchWith("  base_dn: \"<OU=Staff,DC=example,DC=com>\"\n");
  };
  const auto placeholder_test_path = [](ConnectorConfig& c) {
    c.extra = "integration:\n  connection_test_uri: https://127.0.0.1:9/<test path>\n  token: tok-123-secret\n";
  };
  // The text in front of the key is left out, which lets one string serve commands whatever they
  // log before it.
  const std::string bind_dn_problem = std::string("ldap.user_dn `reader` ") + kNotADN;
  const std::string base_problem = "ldap_searching[0].base_dn still holds the placeholder `<OU=Staff,DC=example,DC=com>`";
  // get-users and sync-once are tried with a bad bind DN and with a bad search base, so neither
  // check can be dropped from them unnoticed.
  const Case cases[] = {
      {{"check-connect-ldap"}, bad_bind_dn, bind_dn_problem},
      {{"get-users"}, bad_bind_dn, bind_dn_problem},
      {{"get-users"}, placeholder_base, base_problem},
      {{"sync-once"}, bad_bind_dn, bind_dn_problem},
      {{"sync-once"}, placeholder_base, base_problem},
      {{"preview"}, placeholder_base, base_problem},
      {{"check-connect-krel"}, placeholder_test_path,
       "integration.connection_test_uri still holds the placeholder `<test path>`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.front() + ": " + c.problem);
    TempDir dir;
    ConnectorConfig config = OfflineConfig();
    // Gives each case its own state path inside its temporary directory. It is added before the
    // case's change, and placeholder_test_path then replaces `extra` as a whole, so that case runs
    // without this section.
    config.extra += "safeguard:\n  state_file: " + dir.File("state/state.json") + "\n";
    c.change(config);
    std::vector<std::string> args = c.command;
    // The command name has to stay first, so the options go behind it.
    args.insert(args.end(), {"-config", config.Write(dir)});
    ProcessResult r = RunProcess(ConnectorBinary(), args, ConnectorOptions());
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find(c.problem), std::string::npos) << r.out;
    // Exit code 1 alone would not tell a rejected value from a failed connection; the missing
    // address does. The krel case has the same host and port in its URI, so this also requires the
    // message to quote only `<test path>` and not the full address.
    EXPECT_EQ(r.out.find("127.0.0.1:9"), std::string::npos) << "connected before the check:\n" << r.out;
  }
}

}  // namespace
}  // namespace krel::task
