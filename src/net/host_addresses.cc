#include "net/host_addresses.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>

#include <cstring>

#include <fmt/format.h>

#include "net/dns_query.h"

namespace krel::net {
namespace {

// The addresses of `type` (A or AAAA) of `host`; none when it has none.
base::Result<std::vector<SocketAddress>> LookupAddresses(const base::ContextPtr& ctx, const DNSServerList& servers,
                                                         const std::string& host, std::uint16_t port, int type,
                                                         std::chrono::milliseconds limit) {
  auto reply = AskDNS(ctx, servers, host, type, limit);
  if (!reply) return base::Fail(reply.error());
  auto records = AnswerRecords(*reply, type);
  if (!records) return base::Fail(records.error());
  return AddressRecords(*records, type, port);
}

std::vector<SocketAddress> Interleave(const std::vector<SocketAddress>& first, const std::vector<SocketAddress>& second) {
  std::vector<SocketAddress> out;
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < second.size()) out.push_back(second[i]);
  }
  return out;
}

}  // namespace

std::vector<SocketAddress> AddressRecords(const std::vector<DNSRecord>& records, int type, std::uint16_t port) {
  const std::size_t size = type == ns_t_aaaa ? sizeof(in6_addr) : sizeof(in_addr);
  std::vector<SocketAddress> out;
  for (const DNSRecord& record : records) {
    if (record.length != size) continue;
    char text[INET6_ADDRSTRLEN] = {0};
    ::inet_ntop(type == ns_t_aaaa ? AF_INET6 : AF_INET, record.data, text, sizeof text);
    if (auto address = SocketAddress::FromIP(text, port)) out.push_back(*address);
  }
  return out;
}

HostResolver DNSHostResolver(DNSServerList servers, std::chrono::milliseconds limit) {
  return [servers = std::move(servers), limit](const base::ContextPtr& ctx, const std::string& host,
                                               std::uint16_t port) -> base::Result<std::vector<SocketAddress>> {
    if (auto literal = SocketAddress::FromIP(host, port)) return std::vector<SocketAddress>{*literal};
    auto v6 = LookupAddresses(ctx, servers, host, port, ns_t_aaaa, limit);
    if (ctx && ctx->Done()) return base::Fail(ctx->Err());
    auto v4 = LookupAddresses(ctx, servers, host, port, ns_t_a, limit);
    if (!v6 && !v4) return base::Fail(base::Errorf("resolve {}: {}; {}", host, v6.error().Message(), v4.error().Message()));
    auto out = Interleave(v6 ? *v6 : std::vector<SocketAddress>(), v4 ? *v4 : std::vector<SocketAddress>());
    if (out.empty()) return base::Fail(base::Errorf("resolve {}: the DNS server knows no address for it", host));
    return out;
  };
}

}  // namespace krel::net
