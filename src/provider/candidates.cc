#include "provider/candidates.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "net/dns_servers.h"
#include "net/host_addresses.h"
#include "net/lookup_budget.h"
#include "provider/controller_records.h"
#include "provider/server_failure.h"
#include "util/unicode_lower.h"

namespace krel::provider {
namespace {

constexpr std::uint16_t kLDAPPort = 389;
constexpr std::uint16_t kLDAPSPort = 636;

// An explicit port wins; 0 means unset and gives 636 with ldaps, 389 otherwise.
std::uint16_t DefaultPort(const config::LDAPCredentials& c) {
  if (c.port != 0) return c.port;
  return c.ldaps ? kLDAPSPort : kLDAPPort;
}

// Compares names as text without regard to case, so DC1 and dc1 on one port match, while a name
// and its IP address count as two servers.
bool SameServer(const Candidate& a, const Candidate& b) {
  return a.port == b.port && util::ToLower(a.host) == util::ToLower(b.host);
}

// The records' servers in their RFC 2782 order, after those in `out`
// already and without repeating one. A record's port serves plain LDAP and
// StartTLS; ldaps has a port of its own, which the records do not give.
void AppendRecords(const std::vector<net::SRVRecord>& records, const config::LDAPCredentials& c, const net::RandomPick& pick,
                   std::vector<Candidate>& out) {
  for (net::SRVRecord& r : net::OrderSRV(records, pick)) {
    Candidate candidate{std::move(r.target), c.ldaps ? DefaultPort(c) : r.port};
    const bool known =
        std::any_of(out.begin(), out.end(), [&](const Candidate& seen) { return SameServer(seen, candidate); });
    if (!known) out.push_back(std::move(candidate));
  }
}

base::Result<std::vector<Candidate>> Discover(const base::ContextPtr& ctx, const config::LDAPCredentials& c,
                                              std::chrono::milliseconds dns_limit, const logger::Parameterized& log,
                                              const net::RandomPick& pick, const net::DNSServerList* shared) {
  // A copy of a list shares its order.
  auto servers = shared ? base::Result<net::DNSServerList>(*shared) : net::ConfiguredDNSServers(c.dns_servers);
  if (!servers) return base::Fail(servers.error());
  std::vector<Candidate> out;
  if (!c.site.empty()) {
    // The domain-wide records still name every controller: a site without
    // records of its own only loses the preference.
    auto site = net::LookupSRV(ctx, *servers, SiteControllersRecord(c.site, c.srv_domain), dns_limit);
    if (site) {
      AppendRecords(*site, c, pick, out);
    } else if (!(ctx && ctx->Done())) {
      log.Named("site").Error(site.error().Message());
    }
  }
  auto domain = net::LookupSRV(ctx, *servers, DomainControllersRecord(c.srv_domain), dns_limit);
  if (!domain) return base::Fail(domain.error());
  AppendRecords(*domain, c, pick, out);
  return out;
}

}  // namespace

base::Result<std::vector<Candidate>> FindCandidates(const base::ContextPtr& ctx, const config::LDAPCredentials& c,
                                                    std::chrono::milliseconds dns_limit,
                                                    const logger::Parameterized& log, const net::RandomPick& pick,
                                                    const net::DNSServerList* servers) {
  const logger::Parameterized find_log = log.Named("FindCandidates");
  if (!c.srv_domain.empty()) {
    auto found = Discover(ctx, c, dns_limit, find_log, pick, servers);
    if (!found) return found;
    std::vector<std::string> order;
    for (const Candidate& candidate : *found) order.push_back(candidate.Address());
    find_log.Debug("found in DNS: {}", ServerListText(order, ", "));
    return found;
  }
  if (!c.hosts.empty()) {
    std::vector<Candidate> out;
    for (const config::HostPort& h : c.hosts) out.push_back({h.host, h.port != 0 ? h.port : DefaultPort(c)});
    return out;
  }
  return std::vector<Candidate>{{c.host, DefaultPort(c)}};
}

base::Result<net::HostResolver> CandidateResolver(const config::LDAPCredentials& c, std::chrono::milliseconds dns_limit,
                                             std::chrono::milliseconds lookups_limit, const net::DNSServerList* shared) {
  if (c.dns_servers.empty()) return net::WithinLookupBudget(net::SystemResolver(), lookups_limit);
  auto servers = shared ? base::Result<net::DNSServerList>(*shared) : net::ConfiguredDNSServers(c.dns_servers);
  if (!servers) return base::Fail(servers.error());
  return net::WithinLookupBudget(net::DNSHostResolver(std::move(*servers), dns_limit), lookups_limit);
}

base::Result<CandidateSet> OperationCandidates(const base::ContextPtr& ctx, const config::LDAPCredentials& c,
                                               std::chrono::milliseconds dns_limit,
                                               std::chrono::milliseconds lookups_limit,
                                               const logger::Parameterized& log) {
  auto fail = [&](const base::Error& err) {
    log.Named("FindCandidates").Error(err.Message());
    return base::Fail(err);
  };
  std::optional<net::DNSServerList> servers;
  if (!c.dns_servers.empty()) {
    auto configured = net::ConfiguredDNSServers(c.dns_servers);
    if (!configured) return fail(configured.error());
    servers = std::move(*configured);
  }
  const net::DNSServerList* shared = servers ? &*servers : nullptr;
  auto candidates = FindCandidates(ctx, c, dns_limit, log, net::DefaultRandomPick(), shared);
  if (!candidates) return fail(candidates.error());
  auto resolve = CandidateResolver(c, dns_limit, lookups_limit, shared);
  if (!resolve) return fail(resolve.error());
  return CandidateSet{std::move(*candidates), std::move(*resolve)};
}

}  // namespace krel::provider
