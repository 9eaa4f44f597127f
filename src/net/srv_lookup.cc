#include "net/srv_lookup.h"

#include <ares.h>
#include <arpa/nameser.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "net/dns_query.h"
#include "util/host_name.h"

namespace krel::net {

std::string WithoutTrailingDot(std::string name) {
  if (name.ends_with('.')) name.pop_back();
  return name;
}

namespace {

// Takes the records of one priority out of `group`, in the order of a
// weighted draw.
void DrawByWeight(std::vector<SRVRecord> group, const RandomPick& pick, std::vector<SRVRecord>& out) {
  // Records of weight 0 first, so that the draw reaches them only when it
  // picks 0.
  std::vector<SRVRecord> ordered;
  for (bool zero : {true, false}) {
    for (SRVRecord& r : group) {
      if ((r.weight == 0) == zero) ordered.push_back(std::move(r));
    }
  }
  group = std::move(ordered);
  while (!group.empty()) {
    std::uint32_t sum = 0;
    for (const SRVRecord& r : group) sum += r.weight;
    const std::uint32_t drawn = pick(sum);
    std::uint32_t running = 0;
    auto chosen = group.begin();
    for (; chosen != group.end(); ++chosen) {
      running += chosen->weight;
      if (running >= drawn) break;
    }
    if (chosen == group.end()) chosen = std::prev(group.end());
    out.push_back(std::move(*chosen));
    group.erase(chosen);
  }
}

}  // namespace

RandomPick DefaultRandomPick() {
  return [](std::uint32_t bound) {
    static std::mutex mu;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard lock(mu);
    return std::uniform_int_distribution<std::uint32_t>(0, bound)(generator);
  };
}

std::vector<SRVRecord> OrderSRV(std::vector<SRVRecord> records, const RandomPick& pick) {
  // By priority, each group in the order the records came.
  std::map<std::uint16_t, std::vector<SRVRecord>> groups;
  for (SRVRecord& r : records) groups[r.priority].push_back(std::move(r));
  std::vector<SRVRecord> out;
  out.reserve(records.size());
  for (auto& [priority, group] : groups) DrawByWeight(std::move(group), pick, out);
  return out;
}

base::Result<std::vector<SRVRecord>> SRVRecords(const DNSReply& reply) {
  ares_srv_reply* list = nullptr;
  const int status = ::ares_parse_srv_reply(reinterpret_cast<const unsigned char*>(reply.message.data()),
                                            static_cast<int>(reply.message.size()), &list);
  std::unique_ptr<ares_srv_reply, decltype(&::ares_free_data)> owned(list, &::ares_free_data);
  // No answers at all (NXDOMAIN, or a name without records): none.
  if (status == ARES_ENODATA) return std::vector<SRVRecord>();
  if (status != ARES_SUCCESS) return base::Fail(base::Errorf("the DNS reply from {} cannot be read", reply.server));
  std::vector<SRVRecord> out;
  for (const ares_srv_reply* r = list; r != nullptr; r = r->next) {
    // A target of "." (c-ares: empty) says there is no such service here.
    std::string target = WithoutTrailingDot(r->host != nullptr ? r->host : "");
    if (target.empty()) continue;
    // c-ares writes the bytes of a label that no host name holds (a dot
    // inside it, control characters) as escapes, which no connection can use.
    if (!util::IsHostName(target)) {
      return base::Fail(base::Errorf("the target of an SRV record from {} cannot be read", reply.server));
    }
    out.push_back(SRVRecord{r->priority, r->weight, r->port, std::move(target)});
  }
  return out;
}

base::Result<std::vector<SRVRecord>> LookupSRV(const base::ContextPtr& ctx, const DNSServerList& servers,
                                               const std::string& name, std::chrono::milliseconds limit) {
  auto reply = AskDNS(ctx, servers, name, ns_t_srv, limit);
  if (!reply) return base::Fail(reply.error());
  auto out = SRVRecords(*reply);
  if (!out) return base::Fail(base::Errorf("SRV {}: {}", name, out.error().Message()));
  if (out->empty()) {
    const char* why = reply->rcode == ns_r_nxdomain ? "no such name" : "no records";
    return base::Fail(base::Errorf("DNS look-up of SRV {}: {} (asked {})", name, why, reply->server));
  }
  return out;
}

base::Result<std::vector<SRVRecord>> LookupSRV(const base::ContextPtr& ctx,
                                               const std::vector<HostPort>& dns_servers,
                                               const std::string& name, std::chrono::milliseconds limit) {
  auto servers = ConfiguredDNSServers(dns_servers);
  if (!servers) return base::Fail(servers.error());
  return LookupSRV(ctx, *servers, name, limit);
}

}  // namespace krel::net
