#include "metrics/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <sstream>
#include <vector>

#include <prometheus/collectable.h>
#include <prometheus/text_serializer.h>

#include "util/poll_timeout.h"

namespace krel::metrics {
namespace {

// After an accept that failed for want of descriptors or memory, the
// listener rests this long instead of waking the loop at once again.
constexpr std::chrono::milliseconds kAcceptErrorPause{100};

// A listening socket on `address`, non-blocking; none when it cannot be had.
util::UniqueFd ListenOn(const config::MetricsListen& address) {
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (address.ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(address.port);
    if (::inet_pton(AF_INET6, address.host.c_str(), &a->sin6_addr) != 1) return {};
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(address.port);
    if (::inet_pton(AF_INET, address.host.c_str(), &a->sin_addr) != 1) return {};
    len = sizeof *a;
  }
  util::UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return {};
  const int on = 1;
  ::setsockopt(fd.Raw(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.Raw(), reinterpret_cast<const sockaddr*>(&storage), len) != 0) return {};
  // A short backlog would make the kernel drop the connects of a burst of
  // clients, and a scraper among them would try again only a second later.
  if (::listen(fd.Raw(), SOMAXCONN) != 0) return {};
  return fd;
}

}  // namespace

// The endpoint's thread: the listener, the clients, and an eventfd that the
// endpoint's end makes readable.
class MetricsEndpoint::Loop {
 public:
  Loop(util::UniqueFd listener, util::UniqueFd wake, std::weak_ptr<prometheus::Collectable> series,
       const ScrapeLimits& limits, std::size_t max_connections)
      : listener_(std::move(listener)),
        wake_(std::move(wake)),
        series_(std::move(series)),
        limits_(limits),
        max_connections_(std::max<std::size_t>(max_connections, 1)),
        metrics_text_([this] { return Text(); }) {}

  void Run();
  void Stop() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.Raw(), &one, sizeof one);
  }

 private:
  std::string Text() const {
    auto series = series_.lock();
    if (!series) return {};
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, series->Collect());
    return out.str();
  }
  // Whether one more client could be taken, if need be in the place of an
  // idle one.
  bool HasRoom() const;
  void DropOldestIdle();
  void AcceptPending(base::Clock::time_point now);

  util::UniqueFd listener_;
  util::UniqueFd wake_;
  std::weak_ptr<prometheus::Collectable> series_;
  const ScrapeLimits limits_;
  const std::size_t max_connections_;
  const std::function<std::string()> metrics_text_;
  // In the order they came, so that the first idle one is the oldest.
  std::vector<std::unique_ptr<ScrapeConnection>> connections_;
  std::optional<base::Clock::time_point> accept_paused_until_;
};

void MetricsEndpoint::Loop::Run() {
  std::vector<pollfd> fds;
  for (;;) {
    base::Clock::time_point now = base::Clock::now();
    std::optional<base::Clock::time_point> next;
    if (accept_paused_until_ && now >= *accept_paused_until_) accept_paused_until_.reset();
    // Left out while no client could be taken: its clients wait in the
    // backlog instead of waking this loop.
    const bool accepting = !accept_paused_until_ && HasRoom();
    if (accept_paused_until_) next = accept_paused_until_;
    fds.assign({{wake_.Raw(), POLLIN, 0}, {accepting ? listener_.Raw() : -1, POLLIN, 0}});
    for (const auto& c : connections_) {
      fds.push_back({c->Fd(), c->Events(), 0});
      next = next ? std::min(*next, c->Deadline()) : c->Deadline();
    }
    if (::poll(fds.data(), fds.size(), util::PollMilliseconds(now, next)) < 0) continue;  // EINTR, or ENOMEM: retried
    if (fds[0].revents != 0) return;  // the endpoint is going

    now = base::Clock::now();
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (fds[i + 2].revents == 0 && now < connections_[i]->Deadline()) continue;
      if (!connections_[i]->Advance(now)) connections_[i].reset();
    }
    std::erase(connections_, nullptr);
    if (accepting && fds[1].revents != 0) AcceptPending(now);
  }
}

bool MetricsEndpoint::Loop::HasRoom() const {
  return connections_.size() < max_connections_ ||
         std::any_of(connections_.begin(), connections_.end(), [](const auto& c) { return c->AwaitsClient(); });
}

void MetricsEndpoint::Loop::DropOldestIdle() {
  auto oldest = std::find_if(connections_.begin(), connections_.end(), [](const auto& c) { return c->AwaitsClient(); });
  if (oldest != connections_.end()) connections_.erase(oldest);
}

void MetricsEndpoint::Loop::AcceptPending(base::Clock::time_point now) {
  while (HasRoom()) {
    util::UniqueFd fd(::accept4(listener_.Raw(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.Valid()) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      // EAGAIN: no one else waits. Anything else (out of descriptors or
      // memory) would wake the loop at once again.
      if (err != EAGAIN && err != EWOULDBLOCK) accept_paused_until_ = now + kAcceptErrorPause;
      return;
    }
    if (connections_.size() >= max_connections_) DropOldestIdle();
    auto c = std::make_unique<ScrapeConnection>(std::move(fd), metrics_text_, limits_, now);
    // A client that sent its request with the connect is served now.
    if (c->Advance(now)) connections_.push_back(std::move(c));
  }
}

base::Result<std::unique_ptr<MetricsEndpoint>> MetricsEndpoint::Listen(const config::MetricsListen& address,
                                                                      std::weak_ptr<prometheus::Collectable> series,
                                                                      const ScrapeLimits& limits,
                                                                      std::size_t max_connections) {
  util::UniqueFd listener = ListenOn(address);
  if (!listener.Valid()) {
    return base::Fail(base::Errorf("metrics: cannot listen on {} (is the port in use?)", address.Address()));
  }
  util::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) return base::Fail(base::Errorf("metrics: cannot serve {}: eventfd failed", address.Address()));
  auto loop = std::make_unique<Loop>(std::move(listener), std::move(wake), std::move(series), limits, max_connections);
  return std::unique_ptr<MetricsEndpoint>(new MetricsEndpoint(std::move(loop)));
}

MetricsEndpoint::MetricsEndpoint(std::unique_ptr<Loop> loop)
    : loop_(std::move(loop)), thread_([l = loop_.get()] { l->Run(); }) {}

MetricsEndpoint::~MetricsEndpoint() {
  loop_->Stop();
  thread_.join();
}

}  // namespace krel::metrics
