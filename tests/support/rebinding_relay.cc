#include "support/rebinding_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/ldap_wire.h"
#include "support/loopback_port.h"

namespace krel::testing {
namespace {

constexpr int kRelayPollMs = 50;
constexpr std::size_t kRelayChunk = 64 * 1024;
// Bounds for the relay's own waits: the bind on the new connection.
constexpr std::chrono::seconds kRebindLimit{30};

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads once from `fd` into `into`; false at the end of the stream or an error.
bool ReadSome(int fd, std::string& into) {
  char buf[kRelayChunk];
  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

RebindingRelay::RebindingRelay(std::uint16_t target_port, int hold_at) : target_port_(target_port), hold_at_(hold_at) {
  listen_fd_ = util::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!listen_fd_.Valid() || ::bind(listen_fd_.Raw(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_.Raw(), 4) != 0 ||
      ::getsockname(listen_fd_.Raw(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("rebinding relay: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

RebindingRelay::~RebindingRelay() {
  thread_.request_stop();
  thread_.join();
}

std::string RebindingRelay::Problem() const { return failed_.load() ? problem_ : ""; }

void RebindingRelay::Run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_.Raw(), POLLIN, 0};
    if (::poll(&p, 1, kRelayPollMs) <= 0) continue;
    util::UniqueFd client(::accept4(listen_fd_.Raw(), nullptr, nullptr, SOCK_CLOEXEC));
    // One client: the connector's read; a second connection is not relayed.
    if (client.Valid()) return Relay(client.Raw(), stop);
  }
}

void RebindingRelay::Relay(int client, std::stop_token stop) {
  util::UniqueFd server = ConnectLoopback(target_port_);
  int upstream = server.Valid() ? server.Raw() : -1;
  while (!stop.stop_requested() && upstream >= 0) {
    if (holding_.load() && released_.load()) {
      server.Close();
      upstream = -1;
      if (!Rebind(upstream, stop)) return;
      server = util::UniqueFd(upstream);
      holding_.store(false);
    }
    // While a request is held the old connection is left alone: the server
    // closes it when it stops.
    pollfd fds[2] = {{client, POLLIN, 0}, {holding_.load() ? -1 : upstream, POLLIN, 0}};
    if (::poll(fds, 2, kRelayPollMs) <= 0) continue;
    if (fds[0].revents != 0 && !FromClient(client, upstream)) return;
    if (fds[1].revents != 0) {
      std::string bytes;
      if (!ReadSome(upstream, bytes) || !SendAll(client, bytes)) return;
    }
  }
}

bool RebindingRelay::FromClient(int client, int upstream) {
  if (!ReadSome(client, pending_)) return false;
  for (const LDAPMessageHead& m : ReadLDAPMessages(pending_)) {
    const std::string message = pending_.substr(0, m.size);
    pending_.erase(0, m.size);
    if (bind_request_.empty() && m.op == kLDAPBindRequest) bind_request_ = message;
    if (m.op == kLDAPSearchRequest && ++searches_ == hold_at_) {
      held_ = message;
      holding_.store(true);
      continue;
    }
    if (holding_.load()) {
      held_ += message;  // after the held one, in order
      continue;
    }
    if (!SendAll(upstream, message)) return false;
  }
  return true;
}

bool RebindingRelay::Rebind(int& upstream, std::stop_token stop) {
  auto fail = [&](std::string why) {
    problem_ = std::move(why);
    failed_.store(true);
    return false;
  };
  util::UniqueFd server = ConnectLoopback(target_port_);
  if (!server.Valid()) return fail("the restarted server refused the connection");
  if (bind_request_.empty() || !SendAll(server.Raw(), bind_request_)) return fail("no bind request to send again");
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + kRebindLimit;
  while (ReadLDAPMessages(answer).empty()) {
    if (stop.stop_requested() || std::chrono::steady_clock::now() > deadline) return fail("no answer to the bind");
    pollfd p{server.Raw(), POLLIN, 0};
    if (::poll(&p, 1, kRelayPollMs) > 0 && !ReadSome(server.Raw(), answer)) return fail("the server closed after the bind");
  }
  if (!SendAll(server.Raw(), held_)) return fail("the held request could not be sent");
  held_.clear();
  rebound_.store(true);
  upstream = ::dup(server.Raw());
  return upstream >= 0 || fail("dup failed");
}

}  // namespace krel::testing
