#pragma once

#include <string>
#include <vector>

#include "support/ad_domain.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace krel::testing {

// How the connector reaches the test domain's DC.
enum class ADConnection {
  kLdaps,     // ldaps to localhost:636, as the example of docs/active-directory.md
  kStartTLS,  // localhost:389 upgraded with StartTLS
  kPlain,     // localhost:389 without TLS, which the DC refuses for a simple bind
};

// The configuration of docs/active-directory.md for Active Directory (the block between its
// "active-directory-example" markers), word for word but for the names: the
// test domain's host, CA file, reader password file, base DN and mail domain
// stand in for the example's, and its port and TLS keys follow `connection`.
// The shared test key is added, then `more_yaml` (top-level keys). Written to
// `dir`; returns the file's path, or adds a failure and returns "" when the
// guide no longer holds the example or a name it is read for.
std::string WriteADReadmeConfig(const ADDomain& ad, ADConnection connection, const TempDir& dir,
                                const std::string& more_yaml = "");

// The same configuration without the example's url and port, so that the
// servers come from `discovery_keys` (ldap keys, one per line, unindented:
// srv_domain, site, dns_server, hosts) and take the ports these give.
std::string WriteADDiscoveryConfig(const ADDomain& ad, ADConnection connection, const TempDir& dir,
                                   const std::string& discovery_keys);

// The same example with a Kerberos bind instead of the reader's password:
// bind gssapi with the domain's keytab and service principal, and the DC's
// own name as url (its ldap/ principal is made out for it), resolved through
// the DNS server `dns_server` ("127.0.0.1:PORT"). No password anywhere.
std::string WriteADKerberosConfig(const ADDomain& ad, ADConnection connection, const TempDir& dir,
                                  const std::string& dns_server, const std::string& more_yaml = "");

// What a run with a Kerberos bind against the domain needs besides
// ADRunOptions (support/ad_cli.h): KRB5_CONFIG naming the DC's KDC, and
// LeakSanitizer told of the credential Cyrus SASL's GSSAPI plugin leaks
// after a bind without a security layer (tests/support/lsan-sasl-gssapi.supp).
void AddKerberosEnv(const ADDomain& ad, ProcessOptions& options);

// A get-users run that wrote its packages into `dir` as <prefix>_1, ...:
// it ended well and read every person user the independent search found,
// each once, as DifferencesFromDomain holds them.
void ExpectEveryPersonRead(const ADDomain& ad, const LdapsearchResult& independent, const ProcessResult& run,
                           const TempDir& dir, const std::string& prefix);

// How the independent search differs from the manifest: both must name the
// same person users, each once, each with a GUID. Empty when they agree.
std::vector<std::string> SearchDifferencesFromManifest(const ADDomain& ad, const LdapsearchResult& independent);

// How the records (lines id;email;name;position;status) differ from the
// domain under the mapping of docs/active-directory.md: every person user the independent
// search found must be there once under its GUID, with its mail, its name
// from givenName and sn, its title and its expected status, and nothing else.
// The independent search itself must match the manifest's persons. Empty
// when all agree; otherwise the first differences and their count.
std::vector<std::string> DifferencesFromDomain(const ADDomain& ad, const LdapsearchResult& independent,
                                               const std::vector<std::string>& records);

}  // namespace krel::testing
