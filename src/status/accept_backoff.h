#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "logger/parameterized.h"

namespace krel::status {

// What the status server does after accept(2) fails. No failure ends the
// server: a listener that stopped accepting would leave a running service
// that `status` reports as not running.
class AcceptBackoff {
 public:
  AcceptBackoff(base::Clock::duration pause, std::string path, logger::Parameterized log)
      : pause_(pause), path_(std::move(path)), log_(std::move(log)) {}

  // When accepting is paused, the time it resumes.
  std::optional<base::Clock::time_point> PausedUntil(base::Clock::time_point now) const;

  // Whether accept should be tried again at once after `err`: an aborted
  // handshake or an interrupted call says nothing about the next connection.
  // Any other error (running out of descriptors or memory above all) pauses
  // accepting, and is logged once for a run of equal failures, not each try.
  bool RetryAtOnce(int err, base::Clock::time_point now);

  // A connection was accepted: ends a run of failures.
  void Accepted();

 private:
  const base::Clock::duration pause_;
  const std::string path_;
  const logger::Parameterized log_;
  std::optional<base::Clock::time_point> until_;
  int logged_err_ = 0;
  int failures_ = 0;
};

}  // namespace krel::status
