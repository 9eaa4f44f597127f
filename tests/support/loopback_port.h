#pragma once

#include <chrono>

#include "util/unique_fd.h"

namespace krel::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now. Another process
// could take it before the caller binds it; for servers we start ourselves
// that is rare enough.
int FreeLoopbackPort();

// Whether this machine has the IPv6 loopback address ::1 to listen on.
bool HasIPv6Loopback();

// Waits until something accepts connections on 127.0.0.1:`port`; false when
// `limit` passed first. For waiting on a server we started, not for timing.
bool WaitForLoopbackPort(int port, std::chrono::milliseconds limit);

// A blocking TCP connection to 127.0.0.1:`port`; not valid when the connect
// failed.
util::UniqueFd ConnectLoopback(int port);

}  // namespace krel::testing
