#include "support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace krel::testing {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

TcpRelay::TcpRelay(std::uint16_t target_port, std::uint64_t limit, Mode mode)
    : target_port_(target_port), limit_(limit), mode_(mode) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    throw std::runtime_error("relay: cannot listen");
  }
  // Port 0 let the kernel choose a free port, which is read back here. The socket already listens,
  // so a client may connect as soon as the constructor returns.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::jthread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  char b = 1;
  // Nothing reads this byte, so the pipe stays readable: it first ends Relay, if a connection is
  // open, and then Run. The descriptors are closed after the join because the thread polls them
  // until then.
  [[maybe_unused]] ssize_t n = ::write(stop_pipe_[1], &b, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string TcpRelay::ClientBytes() const {
  std::lock_guard lock(mu_);
  return client_bytes_;
}

void TcpRelay::Run() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a stop wins over a client still waiting in the queue.
    if (fds[1].revents != 0) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    Relay(client);  // one connection at a time is all the tests need
    // Also counts a connection whose target refused, since Relay then just closes the client and
    // returns.
    ++finished_;
  }
}

void TcpRelay::Relay(int client) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(target_port_);
  if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  std::uint64_t downstream = 0;
  char buf[16384];
  for (;;) {
    // The server's side of a stalled connection is not read any more; the
    // client's is, so that its closing ends the connection. A held one reads
    // the server's to learn when it closes.
    const short from_server = cut_ && mode_ == Mode::kStall ? 0 : POLLIN;
    pollfd fds[3] = {{client, POLLIN, 0}, {server, from_server, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents != 0) break;
    if (fds[0].revents != 0) {
      ssize_t n = ::read(client, buf, sizeof buf);
      if (n <= 0) break;
      {
        std::lock_guard lock(mu_);
        client_bytes_.append(buf, static_cast<std::size_t>(n));
      }
      if (!cut_ && ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    if (fds[1].revents != 0) {
      ssize_t n = ::read(server, buf, sizeof buf);
      if (n <= 0) break;
      if (cut_) continue;  // held: nothing more reaches the client
      std::size_t allowed = static_cast<std::size_t>(n);
      if (downstream + allowed > limit_) allowed = static_cast<std::size_t>(limit_ - downstream);
      // A client that has gone may still have had a page coming (it asks for
      // the next one early): its closed socket ends the connection, no signal.
      if (allowed > 0 && ::send(client, buf, allowed, MSG_NOSIGNAL) != static_cast<ssize_t>(allowed)) break;
      downstream += allowed;
      if (downstream >= limit_) {
        cut_ = true;
        if (mode_ == Mode::kCut) break;
      }
    }
  }
  ::close(server);
  ::close(client);
}

}  // namespace krel::testing
