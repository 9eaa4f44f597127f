#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "scheduler/clock.h"

namespace krel::testing {

// A clock whose time moves only by the sleeps asked of it. Sleeps that end
// at or before the limit pass at once; the first that would end after it
// parks until the limit is raised or its context ends. So a test walks the
// scheduler's loop through hours of passes in moments, then looks at it
// standing still.
class FakeClock final : public scheduler::Clock {
 public:
  explicit FakeClock(scheduler::TimePoint start) : now_(start), limit_(start) {}

  scheduler::TimePoint Now() const override;
  bool Sleep(const base::ContextPtr& ctx, scheduler::Duration d) const override;

  // Lets time run up to `limit`.
  void RunUntil(scheduler::TimePoint limit);
  // Blocks until a sleep is parked at the current limit.
  void WaitParked() const;
  // Runs on the sleeping thread before each sleep, for example to let the
  // runs started so far end first, so that what a pass sees is fixed.
  void BeforeSleep(std::function<void()> hook);
  // Every sleep asked for, in order.
  std::vector<scheduler::Duration> Sleeps() const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  mutable scheduler::TimePoint now_;
  scheduler::TimePoint limit_;
  mutable bool parked_ = false;
  mutable scheduler::TimePoint parked_limit_{};
  mutable std::vector<scheduler::Duration> sleeps_;
  std::function<void()> before_sleep_;
};

}  // namespace krel::testing
