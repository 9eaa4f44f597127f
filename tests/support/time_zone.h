#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "support/scoped_env.h"

namespace krel::testing {

// Sets TZ for the life of the object (and tzset), then puts it back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> env_;
};

// A zone with daylight saving time that needs no zone files: Central
// European time, summer time from the last Sunday of March (02:00 to 03:00)
// to the last Sunday of October (03:00 back to 02:00).
inline constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// A zone three hours east of UTC without daylight saving time: a schedule
// that matches local fields cannot pass by matching UTC ones.
inline constexpr const char* kPlus3 = "<+03>-3";

// The instant of a wall-clock time in the current local zone (not for the
// repeated hour of a change back to winter time: use UTCTime there).
std::chrono::system_clock::time_point LocalTime(int year, int mon, int day, int hour, int min, int sec = 0);
std::chrono::system_clock::time_point UTCTime(int year, int mon, int day, int hour, int min, int sec = 0);

// "YYYY-MM-DD hh:mm:ss" of `t` in the local zone.
std::string LocalText(std::chrono::system_clock::time_point t);

}  // namespace krel::testing
