/*
 * Supplies the system time, waits through the caller's context so that its end can cut a wait
 * short, and breaks a moment into local calendar fields.
 */
#include "scheduler/clock.h"

#include <ctime>

namespace krel::scheduler {
namespace {

class HostClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  bool Sleep(const base::ContextPtr& ctx, Duration d) const override { return ctx->SleepFor(d); }
};

}  // namespace

WallTime LocalWallTime(TimePoint t) {
  // Rounds down rather than toward zero, so a moment before the epoch also keeps the second it
  // lies in.
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm local{};
  localtime_r(&tt, &local);
  return WallTime{
      .min = local.tm_min,
      .hour = local.tm_hour,
      .day = local.tm_mday,
      .mon = local.tm_mon + 1,
      .dow = local.tm_wday,
      .year = local.tm_year + 1900,
  };
}

std::shared_ptr<const Clock> LocalClock() {
  static const std::shared_ptr<const Clock> clock = std::make_shared<HostClock>();
  return clock;
}

}  // namespace krel::scheduler
