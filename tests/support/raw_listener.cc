#include "support/raw_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace krel::testing {
namespace {

// The head has arrived, and as many body bytes as its Content-Length names.
bool RequestComplete(const std::string& request) {
  std::size_t head_end = request.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string head = request.substr(0, head_end);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::size_t at = head.find("\r\ncontent-length:");
  // Without a Content-Length the request counts as complete at the end of its head; a chunked body
  // is not waited for.
  if (at == std::string::npos) return true;
  // 17 is the length of "\r\ncontent-length:"; stoul skips the blank after it and stops at the
  // line's end.
  std::size_t length = std::stoul(head.substr(at + 17));
  return request.size() - (head_end + 4) >= length;
}

}  // namespace

RawListener::RawListener(std::string reply, EndlessTail tail) : reply_(std::move(reply)), tail_(std::move(tail)) {
  Listen();
}

RawListener::RawListener(Responder responder) : responder_(std::move(responder)) { Listen(); }

RawListener::RawListener(Responder responder, Streamer stream)
    : responder_(std::move(responder)), stream_(std::move(stream)) {
  Listen();
}

void RawListener::Listen() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, which lets the kernel choose a free one; getsockname then writes
  // the choice back into addr.
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || stop_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("raw listener: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::jthread([this] { Serve(); });
}

RawListener::~RawListener() {
  // Nothing reads the eventfd, so after this one write it stays readable for every later poll.
  std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_fd_);
}

std::string RawListener::URL(std::string_view scheme, std::string_view path) const {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string RawListener::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

// Counts from the listener's start, so connections accepted before the call are included.
bool RawListener::WaitForConnections(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

void RawListener::Serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mu_);
      ++connections_;
    }
    // Announced before Talk, so a waiter wakes while the connection is still being served.
    cv_.notify_all();
    Talk(fd);
    ::close(fd);
  }
}

void RawListener::Talk(int fd) {
  std::string request;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;  // the eventfd stays readable, so Serve returns too
    char buf[16384];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
    {
      std::lock_guard lock(mu_);
      received_.append(buf, static_cast<std::size_t>(n));
    }
    if (responder_) {
      std::string answer = responder_(request);
      if (!answer.empty() && !SendAll(fd, answer)) return;
      while (stream_) {
        const std::string more = stream_();
        if (more.empty()) break;
        if (!SendAll(fd, more)) return;
      }
      continue;
    }
    if (!reply_.empty() && RequestComplete(request)) {
      if (!SendAll(fd, reply_) || tail_.chunk.empty()) return;
      while (Pause(tail_.pause) && SendAll(fd, tail_.chunk)) {
      }
      return;
    }
  }
}

bool RawListener::SendAll(int fd, std::string_view bytes) const {
  while (!bytes.empty()) {
    // Waits for room with the stop signal beside it: a client that stops
    // reading must not keep the listener from stopping.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return false;
    // MSG_NOSIGNAL turns a vanished client into an error instead of SIGPIPE, and MSG_DONTWAIT
    // keeps a full buffer from blocking. A partial send is normal; the loop goes on with the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawListener::Pause(std::chrono::milliseconds d) const {
  if (d.count() == 0) return true;
  pollfd stop = {stop_fd_, POLLIN, 0};
  // poll gives 0 when the time has passed and 1 when the stop signal came.
  return ::poll(&stop, 1, static_cast<int>(d.count())) != 1;
}

}  // namespace krel::testing
