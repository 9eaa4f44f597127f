#include "net/dns_servers.h"

#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <cstring>

#include "net/resolver_state.h"

namespace krel::net {
namespace {

bool SameAddress(const SocketAddress& a, const SocketAddress& b) {
  return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

base::Result<std::vector<SocketAddress>> SystemDNSServers() {
  ResolverState resolver;
  if (!resolver.Ok()) return base::Fail(base::Error::New("cannot read the system's resolver settings"));
  const res_state state = resolver.Raw();
  std::vector<SocketAddress> out;
  for (int i = 0; i < state->nscount && i < MAXNS; ++i) {
    // glibc keeps IPv6 servers apart, and marks their IPv4 slot unused.
    if (state->nsaddr_list[i].sin_family == AF_INET) {
      out.push_back(SocketAddress::From(reinterpret_cast<const sockaddr*>(&state->nsaddr_list[i]),
                                        sizeof(sockaddr_in)));
    } else if (const sockaddr_in6* v6 = state->_u._ext.nsaddrs[i]) {
      out.push_back(SocketAddress::From(reinterpret_cast<const sockaddr*>(v6), sizeof(sockaddr_in6)));
    }
  }
  if (out.empty()) return base::Fail(base::Error::New("the system's resolver names no DNS server"));
  return out;
}

}  // namespace

DNSServerList::DNSServerList(std::vector<SocketAddress> servers) : state_(std::make_shared<State>()) {
  state_->order = std::move(servers);
}

std::vector<SocketAddress> DNSServerList::Order() const {
  std::lock_guard lock(state_->mu);
  return state_->order;
}

void DNSServerList::Failed(const SocketAddress& server) const {
  std::lock_guard lock(state_->mu);
  auto& order = state_->order;
  auto it = std::find_if(order.begin(), order.end(), [&](const SocketAddress& s) { return SameAddress(s, server); });
  if (it != order.end()) std::rotate(it, it + 1, order.end());
}

base::Result<DNSServerList> ConfiguredDNSServers(const std::vector<HostPort>& configured) {
  if (configured.empty()) {
    auto system = SystemDNSServers();
    if (!system) return base::Fail(system.error());
    return DNSServerList(std::move(*system));
  }
  std::vector<SocketAddress> out;
  for (const HostPort& server : configured) {
    auto address = SocketAddress::FromIP(server.host, server.port);
    if (!address) return base::Fail(base::Errorf("the DNS server {} is not an IP address", server.host));
    out.push_back(*address);
  }
  return DNSServerList(std::move(out));
}

}  // namespace krel::net
