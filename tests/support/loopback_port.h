#pragma once

#include <chrono>

namespace krel::testing {

// A TCP port on 127.0.0.1 that nothing listens on right now. Another process
// could take it before the caller binds it; for servers we start ourselves
// that is rare enough.
int FreeLoopbackPort();

// Waits until something accepts connections on 127.0.0.1:`port`; false when
// `limit` passed first. For waiting on a server we started, not for timing.
bool WaitForLoopbackPort(int port, std::chrono::milliseconds limit);

}  // namespace krel::testing
