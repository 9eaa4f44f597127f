/*
 * Simulates time for a scheduler thread that calls Sleep while a test thread steers it with
 * RunUntil and WaitParked; the state they share is guarded by mu_.
 */
#include "support/fake_clock.h"

#include <chrono>

namespace krel::testing {

scheduler::TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

bool FakeClock::Sleep(const base::ContextPtr& ctx, scheduler::Duration d) const {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = before_sleep_;
  }
  // Called without the lock, so the hook may use the clock itself.
  if (hook) hook();
  {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
  }
  for (;;) {
    if (ctx->Done()) break;
    {
      std::lock_guard lock(mu_);
      // With the time at 10:00 and the limit at 10:30, a sleep of 30 minutes passes and one of 31
      // parks.
      if (now_ + d <= limit_) {
        now_ += d;
        parked_ = false;
        return true;
      }
      parked_ = true;
      // Remembering the limit keeps WaitParked, called right after RunUntil, from accepting a park
      // at the old limit.
      parked_limit_ = limit_;
      cv_.notify_all();
    }
    // Short real waits: the test raises the limit or ends the context.
    ctx->WaitFor(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(mu_);
  parked_ = false;
  return false;
}

void FakeClock::RunUntil(scheduler::TimePoint limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
}

void FakeClock::WaitParked() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return parked_ && parked_limit_ == limit_; });
}

void FakeClock::BeforeSleep(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  before_sleep_ = std::move(hook);
}

std::vector<scheduler::Duration> FakeClock::Sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace krel::testing
