#include "status/client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "status/socket.h"
#include "status/wake.h"
#include "logger/parameterized.h"
#include "util/permission_hint.h"

namespace krel::status {
namespace {

// The waits of one request. Each ends when the socket is ready, when the
// caller's context ends or when the request's time is up, and the error
// tells the last two apart.
class RequestWaits {
 public:
  RequestWaits(const base::ContextPtr& ctx, const ContextWake& wake, const std::string& path,
               base::Clock::duration timeout)
      : ctx_(ctx), wake_(wake), path_(path), timeout_(timeout), deadline_(base::Clock::now() + timeout) {}

  // No error once `fd` is ready for `events`.
  base::Error ForSocket(int fd, short events, const char* op) const { return Until(fd, events, op, deadline_); }

  // No error once `d` has passed.
  base::Error Pause(base::Clock::duration d, const char* op) const {
    return Until(-1, 0, op, std::min(deadline_, base::Clock::now() + d));
  }

 private:
  base::Error Until(int fd, short events, const char* op, base::Clock::time_point until) const {
    for (;;) {
      if (ctx_->Done()) {
        return base::Error::Wrap(fmt::format("{} unix {}: {}", op, path_, ctx_->Err().Message()), ctx_->Err());
      }
      const base::Clock::time_point now = base::Clock::now();
      if (now >= deadline_) {
        return base::Errorf("{} unix {}: no answer from the service within {}", op, path_, SecondsWithUnit(timeout_));
      }
      if (now >= until) return {};
      pollfd fds[2] = {{wake_.Fd(), POLLIN, 0}, {fd, events, 0}};
      if (::poll(fds, 2, PollMilliseconds(now, until)) < 0 && errno != EINTR) {
        return base::Error::New(SysError(op, path_, "poll", errno));
      }
      if (fds[0].revents == 0 && fds[1].revents != 0) return {};
    }
  }

  const base::ContextPtr& ctx_;
  const ContextWake& wake_;
  const std::string& path_;
  const base::Clock::duration timeout_;
  const base::Clock::time_point deadline_;
};


}  // namespace

base::Result<status::AppStatusSnapshot> RequestStatus(const base::ContextPtr& ctx, const std::string& path,
                                                       const StatusRequestLimits& limits) {
  const logger::Parameterized log("RequestStatus");
  auto fail = [&](const char* step, base::Error err) {
    log.Named(step).Error(err.Message());
    return base::Fail(std::move(err));
  };

  auto addr = UnixAddress(path, "dial");
  if (!addr) return fail("net.Dial", addr.error());
  auto wake = ContextWake::Watch(ctx, "dial", path);
  if (!wake) return fail("net.Dial", wake.error());
  StatusFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return fail("net.Dial", base::Error::New(SysError("dial", path, "socket", errno)));
  const RequestWaits waits(ctx, **wake, path, limits.timeout);

  for (;;) {
    if (::connect(fd.Raw(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err == ENOENT) return status::AppStatusSnapshot{};  // no service running
    if (err == ECONNREFUSED) {
      // Nobody listens there: a socket file left by a service that died, or
      // a file that is no socket at all. Either way no service runs.
      log.Named("net.Dial").Debug("nothing listens on unix {}: taken as no service running", path);
      return status::AppStatusSnapshot{};
    }
    if (err == EACCES) {
      return fail("net.Dial",
                  base::Errorf("{}; {}", SysError("dial", path, "connect", err),
                               util::PermissionDeniedHint(path, "socket", "sudo krel-ad-connector status")));
    }
    if (!WouldBlock(err)) return fail("net.Dial", base::Error::New(SysError("dial", path, "connect", err)));
    // The service's backlog is full: it is busy with other clients.
    if (base::Error e = waits.Pause(kStatusConnectRetryPause, "dial")) return fail("net.Dial", e);
  }

  const char request = static_cast<char>(kStatusRequest);
  for (;;) {
    if (::send(fd.Raw(), &request, 1, MSG_NOSIGNAL) == 1) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (!WouldBlock(err)) return fail("Write", base::Error::New(SysError("write", path, "write", err)));
    if (base::Error e = waits.ForSocket(fd.Raw(), POLLOUT, "write")) return fail("Write", e);
  }

  std::string reply;
  std::array<char, 16 * 1024> chunk;
  for (;;) {
    // One byte over the cap is enough to know the reply is too long.
    const std::size_t room = std::min(chunk.size(), limits.max_reply + 1 - reply.size());
    const ssize_t n = ::recv(fd.Raw(), chunk.data(), room, 0);
    if (n == 0) break;
    if (n > 0) {
      reply.append(chunk.data(), static_cast<std::size_t>(n));
      if (reply.size() > limits.max_reply) {
        return fail("Read", base::Errorf("read unix {}: the reply is larger than {} bytes", path, limits.max_reply));
      }
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (!WouldBlock(err)) return fail("Read", base::Error::New(SysError("read", path, "read", err)));
    if (base::Error e = waits.ForSocket(fd.Raw(), POLLIN, "read")) return fail("Read", e);
  }

  nlohmann::json mediator = nlohmann::json::parse(reply, nullptr, false);
  if (mediator.is_discarded() || !mediator.is_object()) {
    return fail("Unmarshal", base::Errorf("unmarshal status reply: not a JSON object ({} bytes)", reply.size()));
  }
  if (mediator.contains("err") && mediator["err"].is_string() && !mediator["err"].get<std::string>().empty()) {
    return base::Fail(base::Error::New(mediator["err"].get<std::string>()));
  }
  if (!mediator.contains("app_status") || mediator["app_status"].is_null()) {
    return fail("Unmarshal", base::Error::New("status reply carries no status"));
  }
  auto status = status::AppStatusFromJSON(mediator["app_status"]);
  if (!status) log.Named("Unmarshal").Error(status.error().Message());
  return status;
}

}  // namespace krel::status
