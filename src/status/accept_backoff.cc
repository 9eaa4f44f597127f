/*
 * Decides whether a failed accept is retried at once or after a pause, and keeps the failure state
 * until one succeeds. It never sleeps itself: PausedUntil only reports the time.
 */
#include "status/accept_backoff.h"

#include <cerrno>

#include "status/socket.h"

namespace krel::status {

std::optional<base::Clock::time_point> AcceptBackoff::PausedUntil(base::Clock::time_point now) const {
  if (until_ && now < *until_) return until_;
  return std::nullopt;
}

bool AcceptBackoff::RetryAtOnce(int err, base::Clock::time_point now) {
  if (err == EINTR || err == ECONNABORTED || err == EPROTO) return true;
  ++failures_;
  until_ = now + pause_;
  // A change of error logs again: EMFILE, EMFILE, ENOMEM gives two lines.
  if (err != logged_err_) {
    logged_err_ = err;
    log_.Error(fmt::format("{}; retrying every {}", SysError("accept", path_, "accept", err), SecondsWithUnit(pause_)));
  }
  return false;
}

void AcceptBackoff::Accepted() {
  if (failures_ > 0) log_.Info("accepting on [{}] again after {} failed attempts", path_, failures_);
  until_.reset();
  logged_err_ = 0;
  failures_ = 0;
}

}  // namespace krel::status
