#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "status/app_status.h"

namespace krel::status {

// How long `status` waits for the service's reply in all: a healthy service
// answers at once, and a hung one must not hang the command (its own limits
// drop a slow client well before this).
inline constexpr std::chrono::seconds kStatusRequestTimeout{15};

// The most of a reply that is read: the status of five runs is a few KiB,
// so anything near this is not our service talking.
inline constexpr std::size_t kMaxStatusReplyBytes = 4 * 1024 * 1024;

// Pause before connecting again when the service's backlog is full, as it
// is while the service serves as many clients as it takes at once.
inline constexpr std::chrono::milliseconds kStatusConnectRetryPause{50};

// The limits of one status request; tests shorten them.
struct StatusRequestLimits {
  base::Clock::duration timeout = kStatusRequestTimeout;
  std::size_t max_reply = kMaxStatusReplyBytes;
};

// Asks the service listening at `path` for its status, waiting until `ctx`
// ends or the time-out passes, whichever is first; the error says which.
// No socket file, or one nobody listens on (left by a service that died, or
// not a socket at all), means the service is not running: a zeroed status
// and no error.
base::Result<status::AppStatusSnapshot> RequestStatus(const base::ContextPtr& ctx, const std::string& path,
                                                       const StatusRequestLimits& limits = {});

}  // namespace krel::status
