#pragma once

#include <cstdint>
#include <string>

#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::testing {

// A configuration file for the built binary, pointing at test servers. The
// directory password and the public key go to files of their own, as an
// operator would keep them. `searching` and `extra` are YAML written as is.
struct ConnectorConfig {
  std::string ldap_host = "127.0.0.1";
  std::uint16_t ldap_port = 0;
  std::string user_dn;
  std::string password;
  std::string base_dn;
  std::string ldap_extra;       // more keys of the ldap section (ldaps, ca_file, ...), YAML written as is
  TestKey key;                  // its public half is the Krel key; none: no key configured
  std::string searching;        // the ldap_searching list
  std::string mapping;          // ldap_attribute_mapping, may be empty
  std::string params;           // the params section body, may be empty
  std::string extra;            // more top-level YAML

  // Writes the files into `dir` and returns the path of the configuration.
  std::string Write(const TempDir& dir, const std::string& name = "ad-connector.yml") const;
};

class SlapdFixture;

// A configuration for the started `slapd`'s directory, bound as its reader
// account with the suffix as base DN; the rest is left empty.
ConnectorConfig ReaderConfig(const SlapdFixture& slapd);

// ReaderConfig with the shared Krel key and UsersSearching(): what a run
// over the fixture's users needs besides the integration section.
ConnectorConfig UsersConfig(const SlapdFixture& slapd);

// One search definition over the fixture's ou=users with `filter`: id from
// uid, e-mail from mail, name from cn, domain pelloran.local.
std::string UsersSearching(const std::string& filter = "(objectClass=inetOrgPerson)");

// A configuration for a scripted directory (scripted_directory.h) on `port`:
// no bind, since it answers searches only, one search definition of dc=x
// (id uid, e-mail mail, name cn, domain x.test), the shared Krel key.
ConnectorConfig ScriptedDirectoryConfig(std::uint16_t port);

// A configuration that check-config calls correct, with every server on
// 127.0.0.1:9, where nothing listens: for checks that must stop a command
// before it reaches for one. The secrets are "s3cret-ldap-password" (in its
// file, mode 0600) and the token "tok-123-secret" (written in the file).
ConnectorConfig OfflineConfig();

// Indents every line of `yaml` by `spaces`.
std::string Indent(const std::string& yaml, int spaces);

}  // namespace krel::testing
