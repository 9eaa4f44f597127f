#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/socket_address.h"
#include "net/context_wait.h"

namespace krel::net {

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), `ctx` ends or
// `deadline` passes. No error: ready. On the deadline: `on_deadline`.
base::Error WaitReady(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline,
                      const base::Error& on_deadline);
// The same, with the deadline's error made only when the deadline passes:
// for a wait in a loop that runs once per message of a large read, where
// formatting an error that is almost never used costs more than the wait.
// With `event`, the context's event is kept there for the next wait (see
// WaitFd).
base::Error WaitReady(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline,
                      const std::function<base::Error()>& on_deadline,
                      std::unique_ptr<ContextEvent>* event = nullptr);

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) connected to `address`,
// waited for with the context until `deadline` (then `on_deadline`). It
// comes back blocking; the caller owns it.
base::Result<int> ConnectAddress(const base::ContextPtr& ctx, const SocketAddress& address, int type,
                                 base::Clock::time_point deadline, const base::Error& on_deadline);

// The addresses of a host, in the order to try them.
using HostResolver = std::function<base::Result<std::vector<SocketAddress>>(
    const base::ContextPtr& ctx, const std::string& host, std::uint16_t port)>;

// The system's resolver (getaddrinfo: hosts file, DNS, in its own order).
// It cannot be interrupted; the resolver's own limits (resolv.conf) bound it.
HostResolver SystemResolver();

// No address of the host answered within the limit of DialTCP. Such an
// error wraps this value and reads "no connection to HOST:PORT within N ms";
// the caller adds who was dialling ("ldap: ", "kerberos: ").
const base::Error& ErrDialTimedOut();

// Opens a TCP connection to `host`:`port`, trying each address `resolve`
// gives, one after the other, until one answers. Together they have `limit`:
// each address gets an equal share of what is left, so one that never
// answers does not use up the time of those after it. The socket comes back
// blocking; the caller owns it.
base::Result<int> DialTCP(const base::ContextPtr& ctx, const std::string& host, int port,
                          std::chrono::milliseconds limit, const HostResolver& resolve = SystemResolver());

}  // namespace krel::net
