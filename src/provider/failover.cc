#include <fmt/format.h>

#include "provider/failover_reader.h"
#include "provider/ldap.h"
#include "net/lookup_budget.h"
#include "provider/server_failure.h"

namespace krel::provider {

base::Result<CandidateSet> LDAPProvider::Candidates(const base::ContextPtr& ctx) const {
  // One order of the configured DNS servers for every look-up of the set:
  // one that did not answer the records' question is not waited for again.
  std::optional<net::DNSServerList> servers;
  if (!credential_.dns_servers.empty()) {
    auto configured = net::ConfiguredDNSServers(credential_.dns_servers);
    if (!configured) {
      logger_.Named("FindCandidates").Error(configured.error().Message());
      return base::Fail(configured.error());
    }
    servers = std::move(*configured);
  }
  const net::DNSServerList* shared = servers ? &*servers : nullptr;
  auto candidates = FindCandidates(ctx, credential_, limits_.dns, logger_, net::DefaultRandomPick(), shared);
  if (!candidates) {
    logger_.Named("FindCandidates").Error(candidates.error().Message());
    return base::Fail(candidates.error());
  }
  auto resolve = CandidateResolver(credential_, limits_.dns, limits_.address_lookups, shared);
  if (!resolve) {
    logger_.Named("FindCandidates").Error(resolve.error().Message());
    return base::Fail(resolve.error());
  }
  return CandidateSet{std::move(*candidates), std::move(*resolve)};
}

base::Result<Serving> LDAPProvider::ConnectFrom(const base::ContextPtr& ctx, const CandidateSet& set,
                                                std::size_t first, const ReadEvents& events) const {
  const logger::Parameterized log = logger_.Named("failover");
  std::vector<std::string> reasons;
  base::Error last = base::Error::New("ldap: no directory server left to try");
  std::size_t i = first;
  for (; i < set.candidates.size(); ++i) {
    ConnectSteps steps;
    auto conn = ConnectTo(ctx, set, i, steps);
    if (conn) return Serving{std::move(*conn), i};
    last = conn.error();
    const std::string address = set.candidates[i].Address();
    reasons.push_back(fmt::format("{}: {}", address, last.Message()));
    // The servers after this one would need look-ups of their own too.
    if (last.Is(net::ErrAddressLookupsSpent())) break;
    // Refused credentials would be refused everywhere, and every try counts
    // towards locking the account out.
    if (!TryNextServer(last) || (ctx && ctx->Done())) return base::Fail(last);
    if (i + 1 < set.candidates.size()) {
      log.Error("{}: {}; trying {}", address, last.Message(), set.candidates[i + 1].Address());
      if (events.failover) events.failover();
    }
  }
  // One server tried: its error as it is, as without fail-over.
  if (set.candidates.size() <= first + 1) return base::Fail(last);
  const std::size_t not_tried = i < set.candidates.size() ? set.candidates.size() - i - 1 : 0;
  return base::Fail(NoUsableServer(reasons, not_tried, last));
}

base::Result<std::unique_ptr<DirectoryReader>> LDAPProvider::Scan(const base::ContextPtr& ctx,
                                                                  std::vector<SearchParams> list,
                                                                  ReadEvents events) const {
  auto fail = [&](const base::Error& err) {
    logger_.Named("Scan").Named("connect").Nested(err.Message());
    return base::Fail(err);
  };
  auto set = Candidates(ctx);
  if (!set) return fail(set.error());
  auto reader = FailoverReader::Open(*this, ctx, std::move(*set), std::move(list), std::move(events));
  if (!reader) return fail(reader.error());
  return std::unique_ptr<DirectoryReader>(std::move(*reader));
}

}  // namespace krel::provider
