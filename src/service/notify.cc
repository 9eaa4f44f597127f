#include "service/notify.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include <systemd/sd-daemon.h>

namespace krel::service {

Notifier::Notifier(const logger::Parameterized& caller) : log_(caller.Named("notify")) {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket != nullptr && *socket != '\0';
  if (!enabled_) return;

  std::uint64_t usec = 0;
  // Also false when WATCHDOG_PID names another process: the watchdog is a
  // parent's, not ours.
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    heartbeat_every_ = std::max(std::chrono::microseconds(usec / 2), kShortestHeartbeat);
    log_.Debug("watchdog: a heartbeat every {} ms", heartbeat_every_.count() / 1000);
  }
}

void Notifier::Ready() const { announce("READY=1\nSTATUS=waiting for the scheduled runs"); }

void Notifier::Stopping() const { announce("STOPPING=1\nSTATUS=stopping: waiting for the runs in progress"); }

void Notifier::Heartbeat() const { announce("WATCHDOG=1"); }

void Notifier::announce(const char* state) const {
  if (!enabled_) return;
  int r = sd_notify(0, state);
  if (r >= 0) return;
  // Once: a manager that cannot be reached now will not be at the next beat,
  // and a line per beat would flood the log.
  if (failure_logged_.exchange(true)) return;
  log_.Debug("sd_notify failed: {}", std::error_code(-r, std::system_category()).message());
}

}  // namespace krel::service
