/*
 * Receives notification datagrams on a Unix socket and keeps each one in arrival order. Next is
 * the only place that reads the socket; WaitForLine and Drain call it and rely on it adding to
 * `received_`, which CountLine then searches.
 */
#include "support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace krel::testing {
namespace {

// Compares whole lines, so "READY=1" is found in "READY=1\nSTATUS=up" but not in "READY=10".
bool messageHasLine(std::string_view message, std::string_view line) {
  std::size_t start = 0;
  while (start <= message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    if (message.substr(start, end - start) == line) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

NotifySocket::NotifySocket(std::string path) : path_(std::move(path)) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof(addr.sun_path)) throw std::runtime_error("notify socket path too long: " + path_);
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  // An abstract name is as long as it is, without a terminating NUL.
  socklen_t size = sizeof addr;
  if (Abstract()) {
    addr.sun_path[0] = '\0';
    // For "@krel" the '@' becomes the leading NUL and the length covers five name bytes. Passing
    // the full structure size would make the trailing zeros part of the name.
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
  }
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0) {
    // Saved first, since close may change errno.
    std::string err = std::strerror(errno);
    ::close(fd_);
    throw std::runtime_error("cannot bind " + path_ + ": " + err);
  }
}

NotifySocket::~NotifySocket() {
  ::close(fd_);
  if (!Abstract()) std::remove(path_.c_str());
}

std::optional<std::string> NotifySocket::Next(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd pfd{fd_, POLLIN, 0};
    // A negative timeout would make poll wait forever, so a passed deadline is raised to 0.
    int n = ::poll(&pfd, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    char buf[kNotifyMessageLimit];
    // Readiness is no guarantee that a datagram is still there; without MSG_DONTWAIT this could
    // block past the deadline.
    ssize_t r = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    received_.emplace_back(buf, static_cast<std::size_t>(r));
    return received_.back();
  }
}

bool NotifySocket::WaitForLine(std::string_view line, std::chrono::milliseconds limit, int count) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Messages read earlier count too, so this can succeed without waiting.
  while (CountLine(line) < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    Next(left);
  }
  return true;
}

void NotifySocket::Drain() {
  while (Next(std::chrono::milliseconds(0))) {
  }
}

int NotifySocket::CountLine(std::string_view line) const {
  return static_cast<int>(std::count_if(received_.begin(), received_.end(),
                                        [line](const std::string& m) { return messageHasLine(m, line); }));
}

}  // namespace krel::testing
