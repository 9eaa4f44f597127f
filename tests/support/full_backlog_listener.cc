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

}  // namespace

FullBacklogListener::FullBacklogListener() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // A backlog of 0 holds one connection: the filler takes it.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 0) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("full backlog listener: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  filler_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (filler_fd_ < 0 || ::connect(filler_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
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
  std::snprintf(port_hex, sizeof port_hex, ":%04X", port_);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote.ends_with(port_hex) && state == kSynSent) return true;
  }
  return false;
}

}  // namespace krel::testing
