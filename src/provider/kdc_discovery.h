#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "config/records.h"
#include "kerberos/kdc_transport.h"
#include "provider/candidates.h"
#include "net/srv_lookup.h"

namespace krel::provider {

// Where a GSSAPI bind finds the KDCs of a realm that no Kerberos
// configuration names: Active Directory's domain controllers are its KDCs.
// With srv_domain, the realm's _kerberos._tcp records through the
// configured DNS server, within `dns_limit`; otherwise, for the principal's
// own realm, the hosts of the directory `candidates` on port 88.
kerberos::KDCFinder DirectoryKDCs(const config::LDAPCredentials& c, std::vector<Candidate> candidates,
                                  std::chrono::milliseconds dns_limit, net::RandomPick pick = net::DefaultRandomPick());

// _kerberos._tcp.<realm>
std::string KerberosRecord(const std::string& realm);

// The records' KDCs in their RFC 2782 order, each host:port once.
std::vector<kerberos::KDC> KDCsFromSRV(std::vector<net::SRVRecord> records, const net::RandomPick& pick);

// The candidates' hosts on the KDC port, each once, in their order.
std::vector<kerberos::KDC> KDCsOnHosts(const std::vector<Candidate>& candidates);

// The realm of "name@REALM" (an escaped "\@" is part of the name); empty
// when it names none, and the library's default realm is taken.
std::string PrincipalRealm(const std::string& principal);

}  // namespace krel::provider
