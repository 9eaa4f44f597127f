#include "status/unix_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "status/accept_backoff.h"
#include "status/connection.h"

namespace krel::status {
namespace {

// True when `path` is a socket file nobody accepts on (a process that died
// left it) and it was removed. A live socket, a regular file or a directory
// stays, and the caller fails as before.
bool RemoveStaleSocket(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  StatusFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.Valid()) return false;
  if (::connect(probe.Raw(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return false;
  if (errno != ECONNREFUSED) return false;
  return ::unlink(path.c_str()) == 0;
}

// Whether another client waits in the backlog of `listener`, without taking it.
bool ClientWaits(int listener) {
  pollfd p{listener, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

}  // namespace

base::Result<std::shared_ptr<UnixServer>> UnixServer::Listen(const logger::Parameterized& caller,
                                                                    const base::ContextPtr& ctx,
                                                                    const std::string& path,
                                                                    const StatusServerLimits& limits) {
  const logger::Parameterized log = caller.Named("UnixServer");
  auto fail = [&](base::Error err) {
    log.Named("NewUnixServer").Named("net.Listen").Error(err.Message());
    return base::Fail(err);
  };
  auto addr = UnixAddress(path, "listen");
  if (!addr) return fail(addr.error());
  auto wake = ContextWake::Watch(ctx ? ctx : base::Background(), "listen", path);
  if (!wake) return fail(wake.error());
  StatusFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.Valid()) return fail(base::Error::New(SysError("listen", path, "socket", errno)));
  auto bind = [&] { return ::bind(listener.Raw(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)); };
  int bound = bind();
  if (bound != 0 && errno == EADDRINUSE && RemoveStaleSocket(path, *addr)) {
    log.Named("NewUnixServer").Info("removed the socket file [{}] left by a process that is gone", path);
    bound = bind();
  }
  if (bound != 0) return fail(base::Error::New(SysError("listen", path, "bind", errno)));
  // For root only whatever the umask; no client can connect before listen.
  if (::chmod(path.c_str(), kStatusSocketMode) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(base::Error::New(SysError("listen", path, "chmod", err)));
  }
  if (::listen(listener.Raw(), SOMAXCONN) != 0) {
    const int err = errno;
    ::unlink(path.c_str());
    return fail(base::Error::New(SysError("listen", path, "listen", err)));
  }
  std::shared_ptr<UnixServer> server(new UnixServer(path, log, limits, std::move(listener), std::move(*wake)));
  server->life_log_.Info("unix server is started on [{}]", path);
  server->loop_ = std::jthread([s = server.get()](std::stop_token stop) { s->Serve(stop); });
  return server;
}

UnixServer::UnixServer(std::string path, const logger::Parameterized& log, const StatusServerLimits& limits,
                       StatusFd listener, std::unique_ptr<ContextWake> wake)
    : path_(std::move(path)),
      log_(log),
      life_log_(log.Named("NewUnixServer")),
      limits_(limits),
      slots_(limits.max_connections, limits.silent_grace),
      listener_(std::move(listener)),
      wake_(std::move(wake)) {}

UnixServer::~UnixServer() {
  loop_.request_stop();
  Wait();
}

void UnixServer::Wait() {
  std::lock_guard lock(join_mu_);
  if (loop_.joinable()) loop_.join();
}

void UnixServer::Serve(const std::stop_token& stop) {
  std::stop_callback wake_on_stop(stop, [this] { wake_->Signal(); });
  const logger::Parameterized request_log = log_.Named("income");
  AcceptBackoff backoff(limits_.accept_error_pause, path_, life_log_.Named("Accept"));
  std::vector<std::unique_ptr<StatusConnection>> connections;
  std::vector<pollfd> fds;

  for (;;) {
    base::Clock::time_point now = base::Clock::now();
    std::optional<base::Clock::time_point> next = backoff.PausedUntil(now);
    // While accept is paused, or while no slot can be had, the listener is
    // left out: its pending clients wait in the backlog instead of waking
    // this loop. A silent client keeps them there for its grace at most.
    const std::optional<base::Clock::time_point> free_at = slots_.FreeAt(connections, now);
    const bool accepting = !next && free_at && *free_at <= now;
    if (!next && free_at && *free_at > now) next = free_at;
    fds.assign({{wake_->Fd(), POLLIN, 0}, {accepting ? listener_.Raw() : -1, POLLIN, 0}});
    for (const auto& c : connections) {
      fds.push_back({c->Fd(), c->Events(), 0});
      next = next ? std::min(*next, c->Deadline()) : c->Deadline();
    }
    if (::poll(fds.data(), fds.size(), PollMilliseconds(now, next)) < 0) {
      // With a handful of valid descriptors only EINTR and ENOMEM are
      // possible; the pause keeps a lasting ENOMEM from spinning, and delays
      // a stop by no more than it.
      if (errno != EINTR) std::this_thread::sleep_for(limits_.accept_error_pause);
      continue;
    }
    if (fds[0].revents != 0) break;  // the context has ended or the server is dropped

    now = base::Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (fds[i + 2].revents == 0 && now < connections[i]->Deadline()) continue;
      if (!connections[i]->Advance(now)) connections[i].reset();
    }
    std::erase(connections, nullptr);

    if (accepting && fds[1].revents != 0) AcceptPending(connections, backoff, request_log, now);
  }

  // Clients are not waited for: the service is stopping.
  connections.clear();
  CloseListener();
}

void UnixServer::AcceptPending(std::vector<std::unique_ptr<StatusConnection>>& connections, AcceptBackoff& backoff,
                               const logger::Parameterized& request_log, base::Clock::time_point now) {
  // Poll has seen the first client; the next ones are looked for before a
  // slot is freed for them.
  for (bool first = true;; first = false) {
    if (!first && !ClientWaits(listener_.Raw())) return;
    if (!slots_.MakeFree(connections, request_log, path_, now)) return;
    StatusFd conn(::accept4(listener_.Raw(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (conn.Valid()) {
      backoff.Accepted();
      auto c = std::make_unique<StatusConnection>(std::move(conn), path_, request_log, limits_, now);
      // A client that sent its request with the connect is served now.
      if (c->Advance(now)) connections.push_back(std::move(c));
      continue;
    }
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return;  // no one else waits
    if (!backoff.RetryAtOnce(err, now)) return;
  }
}

void UnixServer::CloseListener() {
  if (int err = listener_.Close(); err != 0) life_log_.Named("Close").Error(SysError("close", path_, "close", err));
  ::unlink(path_.c_str());
  life_log_.Info("unix server is stopped on [{}]", path_);
}

}  // namespace krel::status
