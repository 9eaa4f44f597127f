/*
 * Switches the process's time zone for a scope and converts between calendar fields and time
 * points, where the local conversions follow the zone in force at the call.
 */
#include "support/time_zone.h"

#include <ctime>

#include <fmt/format.h>

namespace krel::testing {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  env_.emplace(std::map<std::string, std::optional<std::string>>{{"TZ", tz}});
  // The C library keeps the zone it has read, so a changed TZ must be loaded explicitly.
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  env_.reset();  // the old TZ back first, then read again
  tzset();
}

namespace {

std::tm calendarFields(int year, int mon, int day, int hour, int min, int sec) {
  std::tm tm{};
  // struct tm counts years from 1900 and months from 0: March 2024 becomes 124 and 2.
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  return tm;
}

}  // namespace

std::chrono::system_clock::time_point LocalTime(int year, int mon, int day, int hour, int min, int sec) {
  std::tm tm = calendarFields(year, mon, day, hour, min, sec);
  tm.tm_isdst = -1;  // let the zone's rules decide
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::chrono::system_clock::time_point UTCTime(int year, int mon, int day, int hour, int min, int sec) {
  std::tm tm = calendarFields(year, mon, day, hour, min, sec);
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

std::string LocalText(std::chrono::system_clock::time_point t) {
  // floor rounds down before 1970 too: half a second before the epoch becomes -1, not 0.
  std::time_t tt = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  std::tm local{};
  localtime_r(&tt, &local);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace krel::testing
