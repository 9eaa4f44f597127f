#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

namespace krel::net {

// One IPv4 or IPv6 address with a port, as connect and sendto take it.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  // The address of an IP literal (IPv6 without brackets); none for a name.
  static std::optional<SocketAddress> FromIP(const std::string& ip, std::uint16_t port);
  // From what getaddrinfo or recvfrom gave.
  static SocketAddress From(const sockaddr* addr, socklen_t length);

  int Family() const { return storage.ss_family; }
  const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // "127.0.0.1:389" or "[::1]:389".
  std::string Text() const;
};

// "host:port", with an IPv6 address in brackets.
std::string HostPortText(const std::string& host, std::uint16_t port);

}  // namespace krel::net
