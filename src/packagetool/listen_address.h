#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::packagetool {

struct ListenAddress {
  std::string host = "127.0.0.1";  // an IP address literal
  int port = 0;                    // 0: any free port

  bool IsLoopback() const;
  // "http://HOST:PORT", with brackets around an IPv6 host.
  std::string URL(int actual_port) const;
};

// "HOST:PORT", "HOST", "[IPV6]:PORT" or "[IPV6]"; HOST must be an IP address
// literal, so that what is bound is exactly what was checked.
base::Result<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace krel::packagetool
