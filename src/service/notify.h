#pragma once

#include <atomic>
#include <chrono>
#include <optional>

#include "logger/parameterized.h"
#include "service/manager_socket.h"

namespace krel::service {

// The shortest heartbeat we keep to: a watchdog asking for beats closer than
// this (WATCHDOG_USEC of a few milliseconds) would keep the scheduler's loop
// spinning; no real unit asks for it.
inline constexpr std::chrono::microseconds kShortestHeartbeat = std::chrono::milliseconds(10);

// Tells the service manager (systemd, by its notification protocol) how the
// service is doing: ready, stopping, still alive. Started by anything else
// (no NOTIFY_SOCKET in the environment) it sends nothing, and each call costs
// a test of one flag. A failed send is logged once at debug level and never
// stops the service: the manager is told, or it is not our concern.
class Notifier {
 public:
  // Reads NOTIFY_SOCKET and the watchdog's WATCHDOG_USEC (with WATCHDOG_PID)
  // once; the environment is left as it is.
  explicit Notifier(const logger::Parameterized& caller);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // The status socket listens and the scheduler's loop runs.
  void Ready() const;
  // The stop has begun: the runs in progress and the status server end next.
  void Stopping() const;
  // The loop is alive; due at least every HeartbeatEvery().
  void Heartbeat() const;

  // Half of the watchdog interval, as systemd advises, so that one late beat
  // still arrives in time; zero when there is no watchdog (or no manager).
  std::chrono::microseconds HeartbeatEvery() const { return heartbeat_every_; }

 private:
  void announce(const char* state) const;

  logger::Parameterized log_;
  // None when no manager started us: nothing is sent.
  std::optional<ManagerSocket> manager_;
  std::chrono::microseconds heartbeat_every_{0};
  mutable std::atomic<bool> failure_logged_{false};
};

}  // namespace krel::service
