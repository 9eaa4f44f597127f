/*
 * Waits on sockets with a context and a deadline, and builds TCP dialling on that wait. DialTCP
 * resolves the host, splits its time limit over the addresses and hands each to ConnectAddress,
 * which starts a non-blocking connect and lets WaitReady wait for the outcome. The new descriptor
 * belongs to ConnectAddress until the connect succeeds, then passes through DialTCP to the caller.
 */
#include "net/socket_wait.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "net/context_wait.h"

namespace krel::net {

base::Error WaitReady(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline,
                      const base::Error& on_deadline) {
  return WaitReady(ctx, fd, events, deadline, [&on_deadline] { return on_deadline; });
}

base::Error WaitReady(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline,
                      const std::function<base::Error()>& on_deadline,
                      std::unique_ptr<ContextEvent>* event) {
  // Without a caller's slot, the context's event lives here and goes when this one wait ends.
  std::unique_ptr<ContextEvent> one_wait;
  auto waited = WaitFd(ctx, fd, events, deadline, event ? *event : one_wait);
  if (!waited) return waited.error();
  switch (*waited) {
    case FdWait::kReady:
      return {};
    case FdWait::kContextDone:
      return ctx->Err();
    case FdWait::kDeadline:
      break;
  }
  return on_deadline();
}

base::Result<int> ConnectAddress(const base::ContextPtr& ctx, const SocketAddress& address, int type,
                                 base::Clock::time_point deadline, const base::Error& on_deadline) {
  int fd = ::socket(address.Family(), type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::Fail(base::Errorf("socket: {}", std::strerror(errno)));
  // Once the socket exists, each error return goes through this, or the descriptor would leak.
  // Callers build the message from errno first, since close may change errno.
  auto fail = [fd](base::Error err) {
    ::close(fd);
    return base::Fail(std::move(err));
  };
  if (::connect(fd, address.Raw(), address.length) != 0) {
    if (errno != EINPROGRESS) return fail(base::Error::New(std::strerror(errno)));
    if (base::Error err = WaitReady(ctx, fd, POLLOUT, deadline, on_deadline)) return fail(err);
    // Writable means only that the connect has ended, not that it worked: a refused connection
    // wakes the poll too. SO_ERROR holds the real outcome, 0 for success.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return fail(base::Error::New(std::strerror(so_error)));
  }
  // Non-blocking mode was needed only for the timed connect; clearing just that bit keeps the
  // other status flags.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

base::Result<std::vector<SocketAddress>> ResolveWithSystem(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list the same address once for each type, and DialTCP
  // would try it repeatedly.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return base::Fail(base::Errorf("resolve {}: {}", host, ::gai_strerror(rc)));
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  std::vector<SocketAddress> out;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    out.push_back(SocketAddress::From(ai->ai_addr, ai->ai_addrlen));
  }
  return out;
}

}  // namespace

HostResolver SystemResolver() {
  return [](const base::ContextPtr&, const std::string& host, std::uint16_t port) {
    return ResolveWithSystem(host, port);
  };
}

const base::Error& ErrDialTimedOut() {
  static const base::Error err = base::Error::New("no connection within the time limit");
  return err;
}

base::Result<int> DialTCP(const base::ContextPtr& ctx, const std::string& host, int port,
                          std::chrono::milliseconds limit, const HostResolver& resolve) {
  const base::Error on_deadline = base::Error::Wrap(
      fmt::format("no connection to {}:{} within {} ms", host, port, limit.count()), ErrDialTimedOut());
  // The clock starts before the look-up, so time spent resolving is taken from what the addresses
  // share.
  const auto deadline = base::Clock::now() + limit;
  auto addresses = resolve(ctx, host, static_cast<std::uint16_t>(port));
  if (!addresses) return base::Fail(addresses.error());
  if (addresses->empty()) return base::Fail(base::Errorf("resolve {}: no address", host));

  // Every failure, for an error that shows what each address did.
  std::string failures;
  bool all_timed_out = true;
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    const SocketAddress& address = (*addresses)[i];
    const auto now = base::Clock::now();
    // With 3000 ms left and three addresses, the first gets 1000 ms; if it is refused at once, the
    // second gets about 1500 ms. The last gets all that remains. The min keeps the share at zero,
    // not below, once the deadline has passed.
    const auto share = (deadline - std::min(now, deadline)) / static_cast<long>(addresses->size() - i);
    const base::Error timed_out = base::Errorf(
        "no answer within {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(share).count());
    auto fd = ConnectAddress(ctx, address, SOCK_STREAM, now + share, timed_out);
    if (fd) return fd;
    // An ended context would end the later attempts as well, so its error goes back at once,
    // without the list of failures.
    if (ctx && ctx->Done()) return base::Fail(fd.error());
    // One refusal or other failure clears this for good, so the time-out error is kept for the
    // case where every address ran out its share.
    all_timed_out = all_timed_out && fd.error() == timed_out;
    // One address needs no name of its own: it is the host's.
    const std::string reason =
        addresses->size() == 1 ? fd.error().Message() : fmt::format("{}: {}", address.Text(), fd.error().Message());
    failures += (failures.empty() ? "" : "; ") + reason;
  }
  if (all_timed_out) return base::Fail(on_deadline);
  return base::Fail(base::Errorf("connect to {}:{}: {}", host, port, failures));
}

}  // namespace krel::net
