#include "service/notify.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace krel::service {

Notifier::Notifier(const logger::Parameterized& caller) : log_(caller.Named("notify")) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (socket == nullptr || *socket == '\0') return;
  manager_.emplace(socket);

  if (std::optional<std::chrono::microseconds> interval = OwnWatchdogInterval()) {
    heartbeat_every_ = std::max(*interval / 2, kShortestHeartbeat);
    log_.Debug("watchdog: a heartbeat every {} ms", heartbeat_every_.count() / 1000);
  }
}

void Notifier::Ready() const { announce("READY=1\nSTATUS=waiting for the scheduled runs"); }

void Notifier::Stopping() const { announce("STOPPING=1\nSTATUS=stopping: waiting for the runs in progress"); }

void Notifier::Heartbeat() const { announce("WATCHDOG=1"); }

void Notifier::announce(const char* state) const {
  if (!manager_) return;
  const int error = manager_->Send(state);
  if (error == 0) return;
  // Once: a manager that cannot be reached now will not be at the next beat,
  // and a line per beat would flood the log.
  if (failure_logged_.exchange(true)) return;
  log_.Debug("sd_notify failed: {}", std::error_code(error, std::system_category()).message());
}

}  // namespace krel::service
