#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "net/dns_reply.h"
#include "net/dns_servers.h"
#include "net/socket_address.h"
#include "net/socket_wait.h"

namespace krel::net {

// The addresses of the A or AAAA records (`type`) of `reply`, with `port`,
// as c-ares reads them (following an alias the server put before them);
// none when it has none, an error naming the server when it cannot be read.
base::Result<std::vector<SocketAddress>> AddressRecords(const DNSReply& reply, int type, std::uint16_t port);

// Resolves names by asking `servers` (AAAA and A, each within `limit` a
// server) instead of the system's resolver, which may not know the names a
// configured DNS server gives out. The addresses alternate between the
// families, IPv6 first, as clients that try several do (RFC 8305). An IP
// address is taken as it is.
HostResolver DNSHostResolver(DNSServerList servers, std::chrono::milliseconds limit);

}  // namespace krel::net
