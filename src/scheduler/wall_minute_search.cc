/*
 * Finds the first wall-clock minute in a range that fits a timesheet by jumping over stretches
 * that cannot match. Each turn splits the candidate into date, hour and minute and tests the
 * fields from month down to minute. The first mismatch moves the candidate forward to the earliest
 * minute that could still match, and the tests start over from the month, since a jump may cross
 * into a new day, month or year.
 */
#include "scheduler/wall_minute_search.h"

namespace krel::scheduler {
namespace {

struct WallDate {
  std::int64_t year;
  int mon;  // 1 to 12
  int day;  // 1 to 31
};

// The proleptic Gregorian calendar on day counts from 1970-01-01 (Howard
// Hinnant's algorithms, computed in 400-year eras).
WallDate wallDateOfDay(std::int64_t days) {
  // Counts from 0000-03-01, so that a year starts in March and the leap day comes last. Day 0
  // gives era 4, yoe 369, doy 306 and mp 10, hence January 1 of 369 + 1600 + 1 = 1970.
  days += 719468;
  const std::int64_t era = floorDivide(days, 146097);
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int mon = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return WallDate{yoe + era * 400 + (mon <= 2 ? 1 : 0), mon, day};
}

std::int64_t dayOfWallDate(std::int64_t year, int mon, int day) {
  // January and February belong to the year that began the March before.
  year -= mon <= 2 ? 1 : 0;
  const std::int64_t era = floorDivide(year, 400);
  const std::int64_t yoe = year - era * 400;
  const std::int64_t doy = (153 * (mon > 2 ? mon - 3 : mon + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool wallFieldAllows(const FieldSet& field, int value) { return !field || field->contains(value); }

// The next value of a given field after `value`, if the field lists one.
std::optional<int> wallFieldNext(const FieldSet& field, int value) {
  // The field must be set; a mismatch in wallFieldAllows, which comes before each call, proves
  // that it is.
  auto it = field->upper_bound(value);
  if (it == field->end()) return std::nullopt;
  return *it;
}

}  // namespace

std::optional<WallMinute> firstMatchingWallMinute(const Timesheet& timesheet, WallMinute from, WallMinute last) {
  WallMinute m = from;
  while (m <= last) {
    const std::int64_t days = floorDivide(m, kMinutesPerDay);
    const WallMinute dayStart = days * kMinutesPerDay;
    const int hour = static_cast<int>((m - dayStart) / kMinutesPerHour);
    const int min = static_cast<int>((m - dayStart) % kMinutesPerHour);
    const WallDate date = wallDateOfDay(days);
    if (!wallFieldAllows(timesheet.mon, date.mon)) {
      m = (date.mon == 12 ? dayOfWallDate(date.year + 1, 1, 1) : dayOfWallDate(date.year, date.mon + 1, 1)) *
          kMinutesPerDay;
      continue;
    }
    // Sunday is 0, so day 0 gives 4. Rounding down keeps earlier days in 0 to 6: day -5 gives -1 +
    // 7 = 6, a Saturday.
    const int dow = static_cast<int>(days + 4 - floorDivide(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
    // Day of month and weekday must both match; one of them is not enough.
    if (!wallFieldAllows(timesheet.day, date.day) || !wallFieldAllows(timesheet.dow, dow)) {
      m = dayStart + kMinutesPerDay;
      continue;
    }
    if (!wallFieldAllows(timesheet.hour, hour)) {
      std::optional<int> next = wallFieldNext(timesheet.hour, hour);
      // Lands on minute 0 of the new hour, so none of its minutes is missed. With hours 8 and 20,
      // 09:30 moves to 20:00 and 21:10 to the next midnight.
      m = next ? dayStart + *next * kMinutesPerHour : dayStart + kMinutesPerDay;
      continue;
    }
    if (!wallFieldAllows(timesheet.min, min)) {
      std::optional<int> next = wallFieldNext(timesheet.min, min);
      // With no later minute listed, adding 60 carries into the next hour, and from 23:50 into the
      // next day.
      m = dayStart + hour * kMinutesPerHour + (next ? *next : kMinutesPerHour);
      continue;
    }
    return m;
  }
  return std::nullopt;
}

}  // namespace krel::scheduler
