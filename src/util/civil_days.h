#pragma once

#include <chrono>
#include <cstdint>

namespace krel::util {

// Days from 1970-01-01 to a civil date of the proleptic Gregorian calendar
// (negative before it).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Whether the date exists: a month of 1 to 12 and a day that month has in
// that year (29 February in leap years only). Years of four digits.
constexpr bool IsCivilDate(int y, unsigned m, unsigned d) {
  // The bounds first: std::chrono keeps a month or a day in one byte.
  return m >= 1 && m <= 12 && d >= 1 && d <= 31 &&
         std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)).ok();
}

}  // namespace krel::util
