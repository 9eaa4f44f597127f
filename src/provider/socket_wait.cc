/*
 * Opens TCP connections whose waiting ends early when a context ends or a deadline passes. DialTCP
 * resolves the name and hands the addresses one by one to ConnectOne, which starts a non-blocking
 * connect and leaves the waiting to WaitReady. The deadline is fixed before name resolution and
 * shared by all the addresses, so a slow one leaves less time for the next.
 */
#include "provider/socket_wait.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace krel::provider {

base::Error WaitReady(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline,
                      const base::Error& on_deadline) {
  for (;;) {
    if (ctx && ctx->Done()) return ctx->Err();
    const auto now = base::Clock::now();
    if (now >= deadline) return on_deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    pollfd p{fd, events, 0};
    // The cast drops fractions of a millisecond: with 0.4 ms left the count is 0, and poll would
    // return at once, over and over, until the deadline. The added 1 makes it sleep. With 500 ms
    // left it waits 21 ms.
    int n = ::poll(&p, 1, static_cast<int>(std::min(left, kSocketPollInterval).count()) + 1);
    // POLLERR and POLLHUP count as ready too, so a failed connect ends the wait and the caller
    // finds the cause.
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return base::Errorf("poll: {}", std::strerror(errno));
  }
}

namespace {

struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// One address: a non-blocking connect, waited for with the context.
base::Result<int> ConnectOne(const base::ContextPtr& ctx, const addrinfo& ai, base::Clock::time_point deadline,
                             const base::Error& on_deadline) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai.ai_protocol);
  if (fd < 0) return base::Fail(base::Errorf("socket: {}", std::strerror(errno)));
  auto fail = [fd](base::Error err) {
    ::close(fd);
    return base::Fail(std::move(err));
  };
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(base::Error::New(std::strerror(errno)));
    if (base::Error err = WaitReady(ctx, fd, POLLOUT, deadline, on_deadline)) return fail(err);
    // Writable only means that the connect is over; SO_ERROR tells whether it succeeded.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) return fail(base::Error::New(std::strerror(so_error)));
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

}  // namespace

base::Result<int> DialTCP(const base::ContextPtr& ctx, const std::string& host, int port,
                          std::chrono::milliseconds limit) {
  const base::Error on_deadline =
      base::Errorf("ldap: no connection to {}:{} within {} ms", host, port, limit.count());
  const auto deadline = base::Clock::now() + limit;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // Name resolution has no way to be interrupted; the resolver's own time
  // limits (resolv.conf) bound it.
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return base::Fail(base::Errorf("resolve {}: {}", host, ::gai_strerror(rc)));
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  base::Error last;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    auto fd = ConnectOne(ctx, *ai, deadline, on_deadline);
    if (fd) return fd;
    last = fd.error();
    // The remaining addresses would otherwise each get a socket and a connect with no time left to
    // wait for them.
    if ((ctx && ctx->Done()) || base::Clock::now() >= deadline) break;
  }
  // The deadline's error already names host, port and limit, so it goes out without the prefix.
  if (last == on_deadline) return base::Fail(last);
  return base::Fail(base::Errorf("connect to {}:{}: {}", host, port, last.Message()));
}

}  // namespace krel::provider
