#include "util/time_format.h"

#include <charconv>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "util/civil_days.h"

namespace krel::util {
namespace {

// The civil date of a day counted from 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves the origin to 0000-03-01. Years then start in March, so a leap day is the last day of
  // its year and shifts no month.
  z += 719468;
  // An era is 400 years, or 146097 days. The adjustment for negative values makes the division
  // round down, which keeps doe within 0..146096.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // The year within the era, with the leap days taken out. Day 0 gives era 4, doe 135080 and yoe
  // 369, then doy 306, mp 10 and so 1970-01-01.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March as 0; five of them in a row span 153 days.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, hence the added one.
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Rounds toward negative infinity where C++ division truncates: -1 second falls on day -1 at
// second 86399, not on day 0 at a negative time.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string FormatZoned(const ZonedTime& t, bool with_fraction) {
  // The wall-clock time as a plain count, so the date arithmetic below needs no notion of zones.
  const std::int64_t local = t.unix_seconds + t.offset_seconds;
  const std::int64_t days = FloorDiv(local, 86400);
  const std::int64_t secs_of_day = local - days * 86400;
  std::int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", year, month, day,
                                secs_of_day / 3600, (secs_of_day % 3600) / 60, secs_of_day % 60);
  if (with_fraction && t.nanos != 0) {
    std::string frac = fmt::format("{:09d}", t.nanos);
    // 250000000 becomes "25", and 5000000, padded to "005000000", becomes "005". The nonzero check
    // above ensures that a digit remains.
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    const char sign = t.offset_seconds < 0 ? '-' : '+';
    const int offset = std::abs(t.offset_seconds);
    out += fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, (offset % 3600) / 60);
  }
  return out;
}

// Reads a number that must take up exactly `n` characters: "7:" fails for a width of 2. The bounds
// check comes first, so callers may pass a position near the end.
bool DigitsAt(std::string_view text, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > text.size()) return false;
  auto [end, ec] = std::from_chars(text.data() + pos, text.data() + pos + n, value);
  return ec == std::errc() && end == text.data() + pos + n;
}

}  // namespace

ZonedTime ZonedTime::Local(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  // floor, not a truncating cast, keeps nanos non-negative before 1970: -0.25 s becomes second -1
  // and 750000000 ns.
  auto secs = floor<seconds>(t);
  ZonedTime z;
  z.unix_seconds = secs.time_since_epoch().count();
  z.nanos = static_cast<std::int32_t>(duration_cast<nanoseconds>(t - secs).count());
  std::time_t tt = static_cast<std::time_t>(z.unix_seconds);
  std::tm local{};
  localtime_r(&tt, &local);
  // The offset in force at this instant, so daylight saving time can make it differ between two
  // times in one zone.
  z.offset_seconds = static_cast<std::int32_t>(local.tm_gmtoff);
  return z;
}

std::chrono::system_clock::time_point ZonedTime::TimePoint() const {
  using namespace std::chrono;
  // The offset is left out because unix_seconds already counts in UTC.
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(unix_seconds) + nanoseconds(nanos)));
}

std::string FormatRFC3339(const ZonedTime& t) { return FormatZoned(t, false); }
std::string FormatRFC3339Nano(const ZonedTime& t) { return FormatZoned(t, true); }
std::string FormatRFC3339(std::chrono::system_clock::time_point t) { return FormatZoned(ZonedTime::Local(t), false); }
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) {
  return FormatZoned(ZonedTime::Local(t), true);
}

base::Result<ZonedTime> ParseRFC3339(std::string_view text) {
  auto bad = [&] { return base::Fail(base::Errorf("cannot parse \"{}\" as an RFC 3339 time", text)); };
  int year, month, day, hour, minute, second;
  if (!DigitsAt(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !DigitsAt(text, 5, 2, month) ||
      text[7] != '-' || !DigitsAt(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') ||
      !DigitsAt(text, 11, 2, hour) || text[13] != ':' || !DigitsAt(text, 14, 2, minute) || text[16] != ':' ||
      !DigitsAt(text, 17, 2, second)) {
    return bad();
  }
  if (!IsCivilDate(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) || hour > 23 || minute > 59 ||
      second > 59) {
    return bad();
  }
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    std::size_t n = pos - start;
    if (n == 0 || n > 9) return bad();
    int frac = 0;
    if (!DigitsAt(text, start, n, frac)) return bad();
    for (std::size_t i = n; i < 9; ++i) frac *= 10;
    nanos = frac;
  }
  std::int32_t offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int oh, om;
    if (!DigitsAt(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !DigitsAt(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != text.size()) return bad();
  ZonedTime z;
  z.unix_seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                   hour * 3600 + minute * 60 + second - offset;
  z.nanos = nanos;
  z.offset_seconds = offset;
  return z;
}

}  // namespace krel::util
