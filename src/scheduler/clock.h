#pragma once

#include <chrono>
#include <memory>

#include "base/context.h"

namespace krel::scheduler {

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

// The wall-clock fields that schedules are matched against, read in the
// host's local zone (the zone the process takes from TZ).
struct WallTime {
  int min = 0;
  int hour = 0;
  int day = 0;   // 1 to 31
  int mon = 0;   // 1 to 12
  int dow = 0;   // 0 (Sunday) to 6
  int year = 0;
};

WallTime LocalWallTime(TimePoint t);

// Where the scheduler takes the time from and how it waits. The service
// always runs on LocalClock(); tests hand in a clock of their own so that
// they can walk the loop through whole days without sleeping through them.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Waits `d` unless `ctx` ends first; true when the whole time passed.
  virtual bool Sleep(const base::ContextPtr& ctx, Duration d) const = 0;
};

// The host's clock: system time, real waits.
std::shared_ptr<const Clock> LocalClock();

}  // namespace krel::scheduler
