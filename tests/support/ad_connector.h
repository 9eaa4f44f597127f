#pragma once

#include <string>
#include <vector>

#include "support/ad_domain.h"
#include "support/connector_config.h"

namespace krel::testing {

// How the connector reaches the test domain's DC.
enum class ADConnection {
  kLdaps,     // ldaps to localhost:636
  kStartTLS,  // localhost:389 upgraded with StartTLS
  kPlain,     // localhost:389 without TLS, which the DC refuses for a simple bind
};

// A configuration for the test domain, bound as its reader account, trusting
// the fixture's CA through ldap.ca_file (never SSL_CERT_FILE), with
// ADPersonSearching as its one search definition and the shared test key.
ConnectorConfig ADReaderConfig(const ADDomain& ad, ADConnection connection);

// Every person user from the domain root: objectGUID as id, mail as e-mail,
// the name from givenName and sn, title as position, and the account state
// rules an AD administrator writes: blocked when userAccountControl has the
// disabled bit or accountExpires has passed.
std::string ADPersonSearching(const ADDomain& ad);

// How the independent search differs from the manifest: both must name the
// same person users, each once, each with a GUID. Empty when they agree.
std::vector<std::string> SearchDifferencesFromManifest(const ADDomain& ad, const LdapsearchResult& independent);

// How the records (lines id;email;name;position;status) differ from the
// domain: every person user the independent search found must be there once
// under its GUID, with its mail, name, title and expected status, and nothing
// else. The independent search itself must match the manifest's persons.
// Empty when all agree; otherwise the first differences and their count.
std::vector<std::string> DifferencesFromDomain(const ADDomain& ad, const LdapsearchResult& independent,
                                               const std::vector<std::string>& records);

}  // namespace krel::testing
