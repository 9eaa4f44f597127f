/*
 * Serves one-byte status requests on a Unix stream socket, with one thread that accepts and one
 * short-lived thread for each client. NewUnixServer binds, listens, hooks a wake pipe to the
 * context and starts AcceptLoop, which hands each accepted socket to income. Threads hold the
 * state by shared pointer, so it outlives whoever still uses it. A byte in the pipe ends the loop,
 * and Wait returns once the loop has stopped and the count of open connections is back at zero.
 */
#include "core/unix_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

namespace krel::core {
namespace {

// One send may take only part of the data, so the view shrinks by what was taken until it is
// empty. MSG_NOSIGNAL turns a vanished client into an error return; without it SIGPIPE would by
// default end the process.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

struct UnixServer::State {
  std::string path;
  logger::Parameterized log;      // UnixServer
  logger::Parameterized life_log;  // UnixServer.NewUnixServer
  base::ContextPtr ctx;
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  base::Context::CallbackId wake_id = 0;
  std::thread accept_loop;

  // Held across the join so that two callers of Wait cannot both join the thread. It must stay
  // apart from mu, which the accept loop takes before it ends: one shared mutex would deadlock.
  std::mutex join_mu;
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu together with stopped; a change that can let Wait go on notifies cv.
  int active_connections = 0;
  bool stopped = false;

  // The wake pipe lives as long as anyone (the context's callback included)
  // can still reach the state.
  ~State() {
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }

  void AcceptLoop(const std::shared_ptr<State>& self);
  static void income(const std::shared_ptr<State>& self, int fd);
};

base::Result<std::shared_ptr<UnixServer>> UnixServer::NewUnixServer(const logger::Parameterized& caller,
                                                                    const config::General& cfg) {
  auto state = std::make_shared<State>();
  state->path = cfg.Params.UnixSockPath;
  state->log = caller.Named("UnixServer");
  state->life_log = state->log.Named("NewUnixServer");
  state->ctx = cfg.ctx ? cfg.ctx : base::Background();

  auto fail = [&](base::Error err) {
    state->life_log.Named("net.Listen").Error(err.Message());
    return base::Fail(err);
  };
  auto addr = UnixAddress(state->path, "listen");
  if (!addr) return fail(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(base::Error::New(SysError("listen", state->path, "socket", errno)));
  // A failed bind closes the socket but leaves the path alone, since a file there belongs to
  // someone else. Later failures also unlink it, because by then bind has created it.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    // Saved first, since close may overwrite errno.
    int err = errno;
    ::close(fd);
    return fail(base::Error::New(SysError("listen", state->path, "bind", err)));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(state->path.c_str());
    return fail(base::Error::New(SysError("listen", state->path, "listen", err)));
  }
  if (::pipe2(state->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    ::unlink(state->path.c_str());
    return fail(base::Error::New(SysError("listen", state->path, "pipe", err)));
  }
  state->listen_fd = fd;
  state->life_log.Info("unix server is started on [{}]", state->path);

  // The end of the context wakes the accept loop, which then closes the
  // listener and removes the socket file.
  std::weak_ptr<State> weak = state;
  // The callback holds the state weakly: the state owns a pointer to the context, so a strong one
  // here could keep both alive in a cycle.
  state->wake_id = state->ctx->OnDone([weak] {
    if (auto s = weak.lock()) {
      char byte = 1;
      [[maybe_unused]] ssize_t n = ::write(s->wake[1], &byte, 1);
    }
  });
  state->accept_loop = std::thread([state] { state->AcceptLoop(state); });
  return std::shared_ptr<UnixServer>(new UnixServer(state));
}

void UnixServer::State::AcceptLoop(const std::shared_ptr<State>& self) {
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      life_log.Named("Accept").Error(fmt::format("accept unix {}: poll: {}", path, std::strerror(errno)));
      break;
    }
    // Looked at before the listener, so a client that is waiting when the wake byte arrives is not
    // accepted. The byte is never read: one is enough to end the loop.
    if (fds[1].revents != 0) break;  // the context has ended
    int conn = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      life_log.Named("Accept").Error(SysError("accept", path, "accept", errno));
      break;
    }
    {
      // Counted before the thread starts; otherwise Wait could see zero while an accepted client
      // was still on its way to income.
      std::lock_guard lock(mu);
      ++active_connections;
    }
    std::thread([self, conn] { income(self, conn); }).detach();
  }

  if (::close(listen_fd) != 0) life_log.Named("Close").Error(SysError("close", path, "close", errno));
  ::unlink(path.c_str());
  listen_fd = -1;
  life_log.Info("unix server is stopped on [{}]", path);
  // Set only after the socket file is gone, so a caller released by Wait can listen on the same
  // path again.
  std::lock_guard lock(mu);
  stopped = true;
  cv.notify_all();
}

void UnixServer::State::income(const std::shared_ptr<State>& self, int fd) {
  const logger::Parameterized log = self->log.Named("income");
  // Each way out of income calls this once. The socket is closed before the count drops, so Wait
  // cannot return while a client's descriptor is open.
  auto finish = [&] {
    if (::close(fd) != 0) log.Named("Close").Error(std::strerror(errno));
    std::lock_guard lock(self->mu);
    --self->active_connections;
    self->cv.notify_all();
  };

  // Bounds the recv below, so a silent client ends in the Read error and cannot hold up Wait for
  // ever.
  timeval timeout{};
  timeout.tv_sec = kStatusRequestReadTimeout.count();
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  unsigned char request = 0;
  ssize_t got;
  do {
    got = ::recv(fd, &request, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) {
    log.Named("Read").Error(got == 0 ? std::string("EOF") : fmt::format("read unix {}: {}", self->path,
                                                                         std::strerror(errno)));
    finish();
    return;
  }

  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  if (request == kStatusRequest) {
    reply["app_status"] = metrics::ToJSON(metrics::AppStatus::Instance().Snapshot());
  } else {
    log.Info("invalid incoming request");
    reply["err"] = "invalid incoming request";
  }
  std::string body;
  try {
    body = reply.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception& e) {
    log.Named("Marshal").Error(e.what());
    finish();
    return;
  }
  if (!WriteAll(fd, body)) log.Named("Write").Error(fmt::format("write unix {}: {}", self->path, std::strerror(errno)));
  finish();
}

UnixServer::~UnixServer() {
  // The callback goes first, then the byte wakes the loop, then Wait joins it. If the context has
  // already ended, the extra byte does no harm.
  state_->ctx->RemoveCallback(state_->wake_id);
  // A server dropped while its context is live is stopped here.
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(state_->wake[1], &byte, 1);
  Wait();
}

void UnixServer::Wait() {
  {
    std::lock_guard join_lock(state_->join_mu);
    if (state_->accept_loop.joinable()) state_->accept_loop.join();
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [&] { return state_->stopped && state_->active_connections == 0; });
}

const std::string& UnixServer::Path() const { return state_->path; }

}  // namespace krel::core
