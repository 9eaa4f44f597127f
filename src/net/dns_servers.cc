/*
 * Builds the list of name servers to ask, either from configured addresses or from what c-ares
 * reads of the system's settings, and keeps the order they are asked in. Order() hands out a copy,
 * so a caller can walk it while Failed() reorders the shared list under the mutex. Both can be
 * const because they touch only what state_ points to.
 */
#include "net/dns_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "net/ares_channel.h"

namespace krel::net {
namespace {

bool SameAddress(const SocketAddress& a, const SocketAddress& b) {
  return a.length == b.length && std::memcmp(&a.storage, &b.storage, a.length) == 0;
}

constexpr std::uint16_t kDNSPort = 53;

SocketAddress AddressOf(const ares_addr_port_node& node) {
  char text[INET6_ADDRSTRLEN] = {0};
  ::inet_ntop(node.family, &node.addr, text, sizeof text);
  const int port = node.udp_port != 0 ? node.udp_port : kDNSPort;
  // The dereference relies on the caller passing only AF_INET and AF_INET6 nodes, whose text form
  // fits the buffer and reads back as an IP address.
  return *SocketAddress::FromIP(text, static_cast<std::uint16_t>(port));
}

// The name servers as c-ares reads them from the system's resolver
// configuration (resolv.conf, and its default of the local host when that
// names none).
base::Result<std::vector<SocketAddress>> SystemDNSServers() {
  ares_options options{};
  auto channel = NewAresChannel(options, 0);
  if (!channel) return base::Fail(channel.error());
  ares_addr_port_node* nodes = nullptr;
  if (int status = ::ares_get_servers_ports(channel->get(), &nodes); status != ARES_SUCCESS) {
    return base::Fail(base::Errorf("cannot read the system's resolver settings: {}", ::ares_strerror(status)));
  }
  std::vector<SocketAddress> out;
  for (const ares_addr_port_node* node = nodes; node != nullptr; node = node->next) {
    if (node->family == AF_INET || node->family == AF_INET6) out.push_back(AddressOf(*node));
  }
  ::ares_free_data(nodes);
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
  // Moves the one entry to the end and keeps the others in sequence: with A, B, C a failure of A
  // gives B, C, A. A server that is last already stays there, and one not in the list changes
  // nothing.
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
    // One entry that is not an IP address fails the whole list; host names are not looked up here.
    if (!address) return base::Fail(base::Errorf("the DNS server {} is not an IP address", server.host));
    out.push_back(*address);
  }
  return DNSServerList(std::move(out));
}

}  // namespace krel::net
