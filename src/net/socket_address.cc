/*
 * Converts socket addresses between text, the raw form the socket calls use, and "host:port" for
 * messages. FromIP and From fill the zeroed storage and set the length that goes with it; Text
 * reads the storage back by its family and leaves the brackets to HostPortText.
 */
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace krel::net {

std::optional<SocketAddress> SocketAddress::FromIP(const std::string& ip, std::uint16_t port) {
  SocketAddress out;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    out.length = sizeof(sockaddr_in);
    return out;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  return std::nullopt;
}

SocketAddress SocketAddress::From(const sockaddr* addr, socklen_t length) {
  SocketAddress out;
  // A length beyond the storage is cut to its size, so the copy cannot run past it.
  out.length = std::min<socklen_t>(length, sizeof out.storage);
  std::memcpy(&out.storage, addr, out.length);
  return out;
}

std::string SocketAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {0};
  if (Family() == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return HostPortText(text, ntohs(v6->sin6_port));
  }
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
  ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
  return HostPortText(text, ntohs(v4->sin_port));
}

std::string HostPortText(const std::string& host, std::uint16_t port) {
  // A colon marks an IPv6 literal, so the host must come without brackets.
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace krel::net
