#pragma once

#include <chrono>
#include <vector>

#include "provider/socket_address.h"
#include "provider/socket_wait.h"

namespace krel::provider {

// Resolves names by asking `servers` (AAAA and A, each within `limit`)
// instead of the system's resolver, which may not know the names a
// configured DNS server gives out. The addresses alternate between the
// families, IPv6 first, as clients that try several do (RFC 8305). An IP
// address is taken as it is.
HostResolver DNSHostResolver(std::vector<SocketAddress> servers, std::chrono::milliseconds limit);

}  // namespace krel::provider
