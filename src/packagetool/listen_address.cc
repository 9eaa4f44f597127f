/*
 * Parses a listening address into an IP literal and a port, tells whether it stays on the local
 * host, and formats it as a URL. The parser splits at brackets and colons alone and then lets
 * inet_pton judge the host, so a name such as localhost is refused without a lookup.
 */
#include "packagetool/listen_address.h"

#include <arpa/inet.h>

#include <charconv>

#include "packagetool/printable.h"

namespace krel::packagetool {
namespace {

bool IsIPv6(const std::string& host) {
  in6_addr addr{};
  return inet_pton(AF_INET6, host.c_str(), &addr) == 1;
}

}  // namespace

bool ListenAddress::IsLoopback() const {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string ListenAddress::URL(int actual_port) const {
  const std::string shown = IsIPv6(host) ? "[" + host + "]" : host;
  return "http://" + shown + ":" + std::to_string(actual_port);
}

base::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  ListenAddress out;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos)
      return base::Fail(base::Errorf("-listen [{}]: no closing ]", Printable(text)));
    out.host = std::string(text.substr(1, close - 1));
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return base::Fail(base::Errorf("-listen [{}]: expected :PORT after ]", Printable(text)));
      port_text = rest.substr(1);
    }
  } else if (std::size_t colon = text.find(':');
             colon != std::string_view::npos && text.rfind(':') == colon) {
    // A single colon parts host and port; "::1" has two and goes to the last branch. ":8080" gives
    // an empty host, which inet_pton refuses below.
    out.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  } else {
    out.host = std::string(text);  // no port, or a bare IPv6 address
  }

  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, out.host.c_str(), &v4) != 1 && inet_pton(AF_INET6, out.host.c_str(), &v6) != 1) {
    return base::Fail(
        base::Errorf("-listen [{}]: the host must be an IP address such as 127.0.0.1", Printable(text)));
  }
  if (!port_text.empty()) {
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), out.port);
    // from_chars stops at the first non-digit, so only the end test catches "80x"; it accepts a
    // minus sign, hence the lower bound.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || out.port < 0 || out.port > 65535) {
      return base::Fail(
          base::Errorf("-listen [{}]: the port must be a number from 0 to 65535", Printable(text)));
    }
  }
  return out;
}

}  // namespace krel::packagetool
