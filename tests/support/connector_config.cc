/*
 * Writes connector configuration files for tests and supplies ready-made settings for them. A test
 * takes one of the prepared configurations, changes fields as it needs, and Write then turns them
 * into YAML next to the password and key files it refers to. Optional sections are left out when
 * their field is empty, so a test can also produce an incomplete configuration.
 */
#include "support/connector_config.h"

#include <fmt/format.h>

#include "support/slapd_fixture.h"

namespace krel::testing {

// Each line is padded and ended with a line feed, even a last line that had none, so the next
// section can be appended directly. Empty text stays empty.
std::string Indent(const std::string& yaml, int spaces) {
  std::string out;
  std::string pad(static_cast<std::size_t>(spaces), ' ');
  std::size_t start = 0;
  while (start < yaml.size()) {
    std::size_t end = yaml.find('\n', start);
    if (end == std::string::npos) end = yaml.size();
    out += pad + yaml.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

std::string ConnectorConfig::Write(const TempDir& dir, const std::string& name) const {
  // Both side files take their names from the configuration's, so several configurations can share
  // a directory without overwriting each other's.
  std::string password_file = dir.Write(name + ".ldap-password", password + "\n", 0600);
  std::string yaml = fmt::format(
      "ldap:\n  url: {}\n  port: {}\n  user_dn: \"{}\"\n  password_file: {}\n  base_dn: \"{}\"\n", ldap_host,
      ldap_port, user_dn, password_file, base_dn);
  // These lines continue the ldap section and must be added before another top-level key opens.
  if (!ldap_extra.empty()) yaml += Indent(ldap_extra, 2);
  if (key) {
    std::string key_file = dir.Write(name + ".krel.pem", PublicKeyPEM(key));
    yaml += fmt::format("krel:\n  public_key_file: {}\n", key_file);
  }
  if (!mapping.empty()) yaml += "ldap_attribute_mapping:\n" + Indent(mapping, 2);
  if (!searching.empty()) yaml += "ldap_searching:\n" + Indent(searching, 2);
  if (!params.empty()) yaml += "params:\n" + Indent(params, 2);
  // Unlike the sections above, this text is not indented and has to bring its own top-level keys.
  yaml += extra;
  return dir.Write(name, yaml);
}

std::string UsersSearching(const std::string& filter) {
  return fmt::format(R"(- base_dn: ou=users,dc=pelloran,dc=local
  filter: "{}"
  domain_name: pelloran.local
  attribute_mapping:
    user_id: uid
    email: mail
    name_attrs: [cn]
)",
                     filter);
}

ConnectorConfig ScriptedDirectoryConfig(std::uint16_t port) {
  ConnectorConfig config;
  config.ldap_port = port;
  config.key = SharedRSAKey();
  config.searching = R"y(- base_dn: dc=x
  filter: "(objectClass=*)"
  domain_name: x.test
  attribute_mapping: {user_id: uid, email: mail, name_attrs: [cn]}
)y";
  return config;
}

ConnectorConfig ReaderConfig(const SlapdFixture& slapd) {
  ConnectorConfig config;
  config.ldap_port = slapd.Port();
  config.user_dn = SlapdFixture::kReaderDN;
  config.password = SlapdFixture::kReaderPassword;
  config.base_dn = SlapdFixture::kBaseDN;
  return config;
}

// Builds on ReaderConfig, adding the key and the search that a run reading users needs.
ConnectorConfig UsersConfig(const SlapdFixture& slapd) {
  ConnectorConfig config = ReaderConfig(slapd);
  config.key = SharedRSAKey();
  config.searching = UsersSearching();
  return config;
}

ConnectorConfig OfflineConfig() {
  ConnectorConfig c;
  c.ldap_port = 9;
  c.user_dn = "cn=reader,dc=pelloran,dc=local";
  c.password = "s3cret-ldap-password";
  c.base_dn = "dc=pelloran,dc=local";
  c.key = SharedRSAKey();
  c.searching = "- base_dn: ou=users,dc=pelloran,dc=local\n  filter: (objectClass=user)\n  domain_name: pelloran.local\n";
  c.mapping = "email: mail\n";
  c.extra = "integration:\n  uri: https://127.0.0.1:9/upload\n  connection_test_uri: https://127.0.0.1:9/test\n"
            "  token: tok-123-secret\nautomation:\n  schedule: [\"30 2 * * 1-5 full\"]\n";
  return c;
}

}  // namespace krel::testing
