#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace krel::provider {

// How long one poll of a socket lasts before the context is looked at again.
inline constexpr std::chrono::milliseconds kSocketPollInterval{20};

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT), `ctx` ends or
// `deadline` passes. No error: ready. On the deadline: `on_deadline`.
base::Error WaitReady(const base::ContextPtr& ctx, int fd, short events, base::Clock::time_point deadline,
                      const base::Error& on_deadline);

// Opens a TCP connection to `host`:`port`, trying each address the name
// resolves to until one answers within `limit`. The socket comes back
// blocking; the caller owns it.
base::Result<int> DialTCP(const base::ContextPtr& ctx, const std::string& host, int port,
                          std::chrono::milliseconds limit);

}  // namespace krel::provider
