#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/records.h"
#include "logger/parameterized.h"
#include "net/dns_servers.h"
#include "net/socket_address.h"
#include "net/socket_wait.h"
#include "net/srv_lookup.h"

namespace krel::provider {

// One directory server a run may read from.
struct Candidate {
  std::string host;  // a name or an IP address, without brackets
  std::uint16_t port = 0;

  // "dc1.corp.example:389", "[fd00::10]:636".
  std::string Address() const { return net::HostPortText(host, port); }
};

// The directory servers to try, in order: the domain's controllers found in
// DNS when srv_domain is set (the site's first), else the hosts list, else
// the one server of url and port. `log` is the provider's. The records are
// asked of `servers` when given (so that what their order learns serves the
// look-ups after), else of ldap.dns_server's or the system's.
base::Result<std::vector<Candidate>> FindCandidates(const base::ContextPtr& ctx, const config::LDAPCredentials& c,
                                                    std::chrono::milliseconds dns_limit,
                                                    const logger::Parameterized& log,
                                                    const net::RandomPick& pick = net::DefaultRandomPick(),
                                                    const net::DNSServerList* servers = nullptr);

// How the candidates' names become addresses: through the configured DNS
// servers (each question within `dns_limit` a server), else through the
// system's resolver; all the look-ups of one set within `lookups_limit`.
// `servers`, when given, are ldap.dns_server's, shared with FindCandidates.
base::Result<net::HostResolver> CandidateResolver(const config::LDAPCredentials& c, std::chrono::milliseconds dns_limit,
                                             std::chrono::milliseconds lookups_limit,
                                             const net::DNSServerList* servers = nullptr);

// The candidates of one operation and how their names are resolved.
struct CandidateSet {
  std::vector<Candidate> candidates;
  net::HostResolver resolve;
};

// The candidates of one operation (FindCandidates) with their resolver
// (CandidateResolver), both asking the configured DNS servers in one order:
// one that did not answer the records' question is not waited for again.
// A failure is logged under the `log`'s "FindCandidates" step.
base::Result<CandidateSet> OperationCandidates(const base::ContextPtr& ctx, const config::LDAPCredentials& c,
                                               std::chrono::milliseconds dns_limit,
                                               std::chrono::milliseconds lookups_limit,
                                               const logger::Parameterized& log);

}  // namespace krel::provider
