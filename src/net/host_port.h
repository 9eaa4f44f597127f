#pragma once

#include <cstdint>
#include <string>

namespace krel::net {

// A server as a person names it: a host name or an IP address (without
// brackets) and a port.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;  // 0: not given, the default of where it is used
};

}  // namespace krel::net
