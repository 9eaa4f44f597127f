/*
 * Builds the function that finds the KDCs of a realm, choosing its source once from the
 * credentials. With an SRV domain, each call looks up the realm's records and puts them in order;
 * otherwise a list made in advance from the candidates' hosts is returned. Both ways drop
 * duplicates and keep the order of first appearance.
 */
#include "provider/kdc_discovery.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "util/unicode_lower.h"

namespace krel::provider {
namespace {

constexpr std::uint16_t kKDCPort = 88;

// Host names are compared without regard to case, so "DC1" and "dc1" on the same port count as one
// KDC, kept as first spelled.
void appendOnce(std::vector<kerberos::KDC>& out, kerberos::KDC kdc) {
  const bool known = std::any_of(out.begin(), out.end(), [&](const kerberos::KDC& seen) {
    return seen.port == kdc.port && util::ToLower(seen.host) == util::ToLower(kdc.host);
  });
  if (!known) out.push_back(std::move(kdc));
}

}  // namespace

std::string KerberosRecord(const std::string& realm) { return "_kerberos._tcp." + realm; }

std::vector<kerberos::KDC> KDCsFromSRV(std::vector<net::SRVRecord> records, const net::RandomPick& pick) {
  std::vector<kerberos::KDC> out;
  for (net::SRVRecord& r : net::OrderSRV(std::move(records), pick)) {
    // A record without a target or a port gives nothing to connect to.
    if (r.target.empty() || r.port == 0) continue;
    appendOnce(out, {std::move(r.target), r.port});
  }
  return out;
}

std::vector<kerberos::KDC> KDCsOnHosts(const std::vector<Candidate>& candidates) {
  std::vector<kerberos::KDC> out;
  for (const Candidate& c : candidates) {
    if (!c.host.empty()) appendOnce(out, {c.host, kKDCPort});
  }
  return out;
}

std::string PrincipalRealm(const std::string& principal) {
  // A backslash skips the character after it. In "a\@b@R" the "@" at index 2 is passed over and
  // the one at index 4 ends the name, giving "R".
  for (std::size_t i = 0; i < principal.size(); ++i) {
    if (principal[i] == '\\') {
      ++i;
    } else if (principal[i] == '@') {
      return principal.substr(i + 1);
    }
  }
  return "";
}

kerberos::KDCFinder DirectoryKDCs(const config::LDAPCredentials& c, std::vector<Candidate> candidates,
                                  std::chrono::milliseconds dns_limit, net::RandomPick pick) {
  if (!c.srv_domain.empty()) {
    // The finder outlives this call, so it captures its settings by value.
    return [dns_servers = c.dns_servers, dns_limit, pick = std::move(pick)](
               const base::ContextPtr& ctx, const std::string& realm) -> base::Result<std::vector<kerberos::KDC>> {
      auto records = net::LookupSRV(ctx, dns_servers, KerberosRecord(realm), dns_limit);
      if (!records) return base::Fail(records.error());
      return KDCsFromSRV(std::move(*records), pick);
    };
  }
  return [own_realm = PrincipalRealm(c.principal), kdcs = KDCsOnHosts(candidates)](
             const base::ContextPtr&, const std::string& realm) -> base::Result<std::vector<kerberos::KDC>> {
    // The directory's hosts serve its own realm, not one it trusts.
    if (!own_realm.empty() && realm != own_realm) return std::vector<kerberos::KDC>{};
    // Also reached when the principal names no realm: the hosts are then offered for whatever
    // realm is asked for.
    return kdcs;
  };
}

}  // namespace krel::provider
