/*
 * Builds a loopback port on which further connects hang, and tells when one is hanging. The
 * constructor listens with the smallest backlog and then connects to itself once, never accepting,
 * which uses up the only place in the queue. ConnectWaiting finds later connects from outside, by
 * reading the kernel's socket table, so the code under test needs no hook.
 */
#include "support/full_backlog_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace krel::testing {
namespace {

// The state of a TCP socket in /proc/net/tcp that is waiting for a SYN-ACK.
constexpr const char* kSynSent = "02";

// Room for an address of either family; `length` is the part in use, which bind and connect need
// to match the family.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

Address LoopbackAddress(bool ipv6, std::uint16_t port) {
  Address a;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    v6->sin6_port = htons(port);
    a.length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a.storage);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4->sin_port = htons(port);
    a.length = sizeof *v4;
  }
  return a;
}

}  // namespace

FullBacklogListener::FullBacklogListener(const std::string& ip, std::uint16_t port) : ipv6_(ip == "::1") {
  if (!ipv6_ && ip != "127.0.0.1") throw std::invalid_argument("full backlog listener: only 127.0.0.1 or ::1");
  const int family = ipv6_ ? AF_INET6 : AF_INET;
  listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  // ::1 alone, so that 127.0.0.1 on the same port stays free for another server.
  if (ipv6_) ::setsockopt(listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  // With port 0 the kernel picks a free one. getsockname then overwrites `addr` with the real
  // port, which both `port_` and the filler's connect below depend on.
  Address addr = LoopbackAddress(ipv6_, port);
  // A backlog of 0 holds one connection: the filler takes it.
  if (listen_fd_ < 0 || ::bind(listen_fd_, addr.get(), addr.length) != 0 || ::listen(listen_fd_, 0) != 0 ||
      ::getsockname(listen_fd_, addr.get(), &addr.length) != 0) {
    throw std::runtime_error("full backlog listener: cannot listen on loopback");
  }
  port_ = ntohs(ipv6_ ? reinterpret_cast<sockaddr_in6*>(addr.get())->sin6_port
                      : reinterpret_cast<sockaddr_in*>(addr.get())->sin_port);
  filler_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // This blocking connect succeeds without an accept, since the kernel completes the handshake
  // itself and leaves the connection in the queue.
  if (filler_fd_ < 0 || ::connect(filler_fd_, addr.get(), addr.length) != 0) {
    throw std::runtime_error("full backlog listener: cannot fill the accept queue");
  }
}

FullBacklogListener::~FullBacklogListener() {
  ::close(filler_fd_);
  ::close(listen_fd_);
}

bool FullBacklogListener::ConnectWaiting() const {
  // Lines read "sl local_address rem_address st ...", addresses as hex
  // "0100007F:1F90".
  char port_hex[8];
  // The table shows ports as four upper-case hex digits, so 8080 gives ":1F90" and 80 gives
  // ":0050". The colon keeps the match to the whole port field.
  std::snprintf(port_hex, sizeof port_hex, ":%04X", port_);
  std::ifstream table(ipv6_ ? "/proc/net/tcp6" : "/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The client's own socket is the one in SYN-SENT, so the listener's port stands in its remote
    // column, not the local one.
    if (remote.ends_with(port_hex) && state == kSynSent) return true;
  }
  return false;
}

}  // namespace krel::testing
