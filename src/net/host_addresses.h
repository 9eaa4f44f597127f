#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "net/dns_reply.h"
#include "net/dns_servers.h"
#include "net/socket_address.h"
#include "net/socket_wait.h"

namespace krel::net {

// The addresses of the A or AAAA records (`type`) of `reply`, with `port`;
// a record of the wrong length is left out.
std::vector<SocketAddress> AddressRecords(const std::vector<DNSRecord>& records, int type, std::uint16_t port);

// Resolves names by asking `servers` (AAAA and A, each within `limit` a
// server) instead of the system's resolver, which may not know the names a
// configured DNS server gives out. The addresses alternate between the
// families, IPv6 first, as clients that try several do (RFC 8305). An IP
// address is taken as it is.
HostResolver DNSHostResolver(DNSServerList servers, std::chrono::milliseconds limit);

}  // namespace krel::net
