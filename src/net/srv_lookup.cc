#include "net/srv_lookup.h"

#include <arpa/nameser.h>
#include <resolv.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "net/dns_query.h"

namespace krel::net {

std::string WithoutTrailingDot(std::string name) {
  if (name.ends_with('.')) name.pop_back();
  return name;
}

namespace {

// Priority, weight and port before the target name.
constexpr std::size_t kSRVFixedPart = 6;

std::uint16_t ReadUint16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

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

base::Result<SRVRecord> ParseSRV(const DNSReply& reply, const DNSRecord& record) {
  const auto* begin = reinterpret_cast<const unsigned char*>(reply.message.data());
  const unsigned char* end = begin + reply.message.size();
  if (record.length < kSRVFixedPart + 1) {
    return base::Fail(base::Errorf("an SRV record from {} is too short", reply.server));
  }
  SRVRecord out;
  out.priority = ReadUint16(record.data);
  out.weight = ReadUint16(record.data + 2);
  out.port = ReadUint16(record.data + 4);
  char target[NS_MAXDNAME];
  // The target's own labels lie within the record; only the pointers of a
  // compressed name reach into the rest of the message.
  const int used = ::ns_name_uncompress(begin, end, record.data + kSRVFixedPart, target, sizeof target);
  if (used < 0 || static_cast<std::size_t>(used) > record.length - kSRVFixedPart) {
    return base::Fail(base::Errorf("the target of an SRV record from {} cannot be read", reply.server));
  }
  out.target = WithoutTrailingDot(target);
  return out;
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
  auto records = AnswerRecords(reply, ns_t_srv);
  if (!records) return base::Fail(records.error());
  std::vector<SRVRecord> out;
  for (const DNSRecord& record : *records) {
    auto srv = ParseSRV(reply, record);
    if (!srv) return base::Fail(srv.error());
    if (!srv->target.empty()) out.push_back(std::move(*srv));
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
