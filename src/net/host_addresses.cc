/*
 * Turns a host name into socket addresses by asking DNS servers for its AAAA and then its A
 * records. The function DNSHostResolver returns runs both look-ups through AskDNS, reads the
 * replies with AddressRecords and interleaves the results. One family's look-up may fail as long
 * as the other finds an address. The captured server list keeps its order between calls, so a
 * server that failed the AAAA question is asked last for the A question.
 */
#include "net/host_addresses.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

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
  // AskDNS hands back NXDOMAIN as a reply, not an error, so a name that does not exist ends up
  // here as an empty list.
  return AddressRecords(*reply, type, port);
}

// Once the shorter list runs out, the rest of the longer one follows in its own order: a, b, c and
// x give a, x, b, c.
std::vector<SocketAddress> Interleave(const std::vector<SocketAddress>& first, const std::vector<SocketAddress>& second) {
  std::vector<SocketAddress> out;
  for (std::size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
    if (i < first.size()) out.push_back(first[i]);
    if (i < second.size()) out.push_back(second[i]);
  }
  return out;
}

}  // namespace

base::Result<std::vector<SocketAddress>> AddressRecords(const DNSReply& reply, int type, std::uint16_t port) {
  const auto* data = reinterpret_cast<const unsigned char*>(reply.message.data());
  const int length = static_cast<int>(reply.message.size());
  hostent* host = nullptr;
  const int status = type == ns_t_aaaa ? ::ares_parse_aaaa_reply(data, length, &host, nullptr, nullptr)
                                       : ::ares_parse_a_reply(data, length, &host, nullptr, nullptr);
  // Takes ownership before the status is looked at, so every return below frees the result; a null
  // host is left alone.
  std::unique_ptr<hostent, decltype(&::ares_free_hostent)> owned(host, &::ares_free_hostent);
  // No answers at all (NXDOMAIN, or a name without addresses of the type).
  if (status == ARES_ENODATA) return std::vector<SocketAddress>();
  if (status != ARES_SUCCESS || host == nullptr) {
    return base::Fail(base::Errorf("the DNS reply from {} cannot be read", reply.server));
  }
  std::vector<SocketAddress> out;
  // The list ends with a null pointer. An address that cannot be converted is skipped and does not
  // fail the reply.
  for (char** address = host->h_addr_list; address != nullptr && *address != nullptr; ++address) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (::inet_ntop(host->h_addrtype, *address, text, sizeof text) == nullptr) continue;
    if (auto found = SocketAddress::FromIP(text, port)) out.push_back(*found);
  }
  return out;
}

// The limit holds for each server and each record type, and the look-ups run one after the other:
// with two silent servers and a limit of 5 s, one call can take 2 x 2 x 5 = 20 s.
HostResolver DNSHostResolver(DNSServerList servers, std::chrono::milliseconds limit) {
  return [servers = std::move(servers), limit](const base::ContextPtr& ctx, const std::string& host,
                                               std::uint16_t port) -> base::Result<std::vector<SocketAddress>> {
    if (auto literal = SocketAddress::FromIP(host, port)) return std::vector<SocketAddress>{*literal};
    auto v6 = LookupAddresses(ctx, servers, host, port, ns_t_aaaa, limit);
    // Stops before the second look-up and returns the context's own error, not one folded into the
    // text of the combined message below.
    if (ctx && ctx->Done()) return base::Fail(ctx->Err());
    auto v4 = LookupAddresses(ctx, servers, host, port, ns_t_a, limit);
    if (!v6 && !v4) return base::Fail(base::Errorf("resolve {}: {}; {}", host, v6.error().Message(), v4.error().Message()));
    auto out = Interleave(v6 ? *v6 : std::vector<SocketAddress>(), v4 ? *v4 : std::vector<SocketAddress>());
    if (out.empty()) return base::Fail(base::Errorf("resolve {}: the DNS server knows no address for it", host));
    return out;
  };
}

}  // namespace krel::net
