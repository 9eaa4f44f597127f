#pragma once

#include <string>
#include <vector>

#include "support/ad_domain.h"
#include "support/temp_dir.h"

namespace krel::testing {

// How the connector reaches the test domain's DC.
enum class ADConnection {
  kLdaps,     // ldaps to localhost:636, as the README's example
  kStartTLS,  // localhost:389 upgraded with StartTLS
  kPlain,     // localhost:389 without TLS, which the DC refuses for a simple bind
};

// The README's configuration for Active Directory (the block between its
// "active-directory-example" markers), word for word but for the names: the
// test domain's host, CA file, reader password file, base DN and mail domain
// stand in for the example's, and its port and TLS keys follow `connection`.
// The shared test key is added, then `more_yaml` (top-level keys). Written to
// `dir`; returns the file's path, or adds a failure and returns "" when the
// README no longer holds the example or a name it is read for.
std::string WriteADReadmeConfig(const ADDomain& ad, ADConnection connection, const TempDir& dir,
                                const std::string& more_yaml = "");

// The same configuration without the example's url and port, so that the
// servers come from `discovery_keys` (ldap keys, one per line, unindented:
// srv_domain, site, dns_server, hosts) and take the ports these give.
std::string WriteADDiscoveryConfig(const ADDomain& ad, ADConnection connection, const TempDir& dir,
                                   const std::string& discovery_keys);

// How the independent search differs from the manifest: both must name the
// same person users, each once, each with a GUID. Empty when they agree.
std::vector<std::string> SearchDifferencesFromManifest(const ADDomain& ad, const LdapsearchResult& independent);

// How the records (lines id;email;name;position;status) differ from the
// domain under the README's mapping: every person user the independent
// search found must be there once under its GUID, with its mail, its name
// from givenName and sn, its title and its expected status, and nothing else.
// The independent search itself must match the manifest's persons. Empty
// when all agree; otherwise the first differences and their count.
std::vector<std::string> DifferencesFromDomain(const ADDomain& ad, const LdapsearchResult& independent,
                                               const std::vector<std::string>& records);

}  // namespace krel::testing
