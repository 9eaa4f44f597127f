/*
 * Checks the forecast of scheduled runs as text and, separately, the spans of constant zone
 * offset. A run case switches to its zone, computes the start, parses the schedule lines and lets
 * the forecast call back for each run, which is written as local time with its offset and gathered
 * in a list. The zone is global state that these steps read, so it must be set first and stay set
 * until the last run is formatted. Short lists are compared whole, five-year ones by count, both
 * ends and a digest. The offset cases ask a timeline for the span around one second and check
 * where it ends.
 */
#include "scheduler/forecast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>

#include <fmt/format.h>

#include "scheduler/offset_timeline.h"
#include "scheduler/parser.h"
#include "support/time_zone.h"

namespace krel::scheduler {
namespace {

using namespace std::chrono_literals;
using testing::LocalTime;
using testing::UTCTime;

using testing::kPlus3;
// A POSIX zone string gives the offset as what is added to local time to reach UTC, so its sign is
// the reverse of the usual one: -5:45 is a zone 5 hours 45 minutes ahead of UTC. The angle
// brackets allow a name with a sign and digits.
constexpr const char* kNepal = "<+0545>-5:45";
constexpr const char* kCET = testing::kCentralEurope;
// Summer time from the second Sunday of March to the first of November, both
// changes at midnight: the change back repeats the last hour of the day before.
constexpr const char* kMidnightChanges = "<-03>3<-02>,M3.2.0/0,M11.1.0/0";
// Lord Howe Island: summer time is half an hour ahead.
constexpr const char* kLordHowe = "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0";
// Summer time starts in October and ends in April, so it spans the new year. It is one hour ahead
// and starts at 02:00, the defaults when the string gives neither, which leaves the first Sunday
// of October without a 02:30.
constexpr const char* kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";

// "YYYY-MM-DD hh:mm:ss+hhmm task" in the local zone; the offset tells the two
// passes of a repeated hour apart, and a start with a fraction of a second
// shows it, as the runs carry it.
std::string RunText(TimePoint t, const TaskName& task) {
  // Rounding down, not towards zero, keeps the remainder below from being negative, also for times
  // before the epoch.
  const auto whole = std::chrono::floor<std::chrono::seconds>(t);
  std::time_t tt = std::chrono::system_clock::to_time_t(whole);
  std::tm local{};
  // The conversion follows the zone in force at this moment, so the caller's zone must still be
  // set when the forecast calls back.
  localtime_r(&tt, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  char zone[16];
  std::strftime(zone, sizeof zone, "%z", &local);
  // Counted in ticks of the clock and printed with nine digits, which fits nanoseconds: 250 ms is
  // 250000000 ticks and shows as .250000000. Zero prints nothing.
  const auto fraction = (t - whole).count();
  return fmt::format("{}{}{} {}", text, fraction ? fmt::format(".{:09d}", fraction) : "", zone, task);
}

struct Forecast {
  std::vector<std::string> runs;
  std::string error;
};

Forecast RunForecast(const std::vector<std::string>& lines, TimePoint start, std::size_t count) {
  Forecast f;
  auto schedules = parseSchedules(lines);
  if (!schedules) {
    // Lines that do not parse are a mistake in the test case. ADD_FAILURE records it without
    // leaving the function, which the ASSERT macros cannot do where a value is returned; the
    // caller then gets an empty forecast.
    ADD_FAILURE() << schedules.error().Message();
    return f;
  }
  // The order of the callbacks is the order of the list, so comparing lists also checks how runs
  // at equal times are sorted. Runs reported before an error would stay in it.
  base::Error err = forecastComingRuns(*schedules, start, count,
                                       [&](TimePoint t, const TaskName& task) { f.runs.push_back(RunText(t, task)); });
  if (err) f.error = err.Message();
  return f;
}

struct NextRunsCase {
  std::string name;
  std::string zone;
  // A function and not a time, because the table is built before any case has set its zone. A
  // LocalTime computed there would be read in whatever zone the process started with.
  TimePoint (*start)();  // called under the zone
  std::vector<std::string> lines;
  // At most this many runs are expected; 0 lifts the limit and leaves only the horizon.
  std::size_t count;
  std::vector<std::string> runs;
  std::string error;
};

void ExpectRuns(const std::vector<NextRunsCase>& cases) {
  for (const NextRunsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before c.start() and live until the runs are formatted. Its scope is one turn of
    // the loop, so each case sets its own zone.
    testing::ScopedTimeZone tz(c.zone);
    Forecast f = RunForecast(c.lines, c.start(), c.count);
    EXPECT_EQ(f.runs, c.runs);
    EXPECT_EQ(f.error, c.error);
  }
}

// The expected runs were recorded from the earlier forecast, which walked
// every pass from the start, 30 s apart, through the scheduler itself.
TEST(ForecastComingRunsTest, NextRuns) {
  // Passes are 30 s apart, so a run carries the start's seconds modulo 30 unless it is the start
  // itself. From 02:59:40 the first pass within 03:00 is at 03:00:10; from 03:07:45 a schedule
  // already due runs at once, then at 03:08:15. A step keeps the value before the slash and adds
  // the multiples from the minimum: 1/20 gives minutes 0, 1, 20 and 40. A star for the minutes
  // beside a set hour means one run in that hour, not sixty.
  ExpectRuns({
      {"the seconds of the start are carried; same time in configuration order",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 2, 59, 40); },
       {"0 3 * * * full", "0 3 * * * incremental"},
       3,
       {"2026-03-05 03:00:10+0300 full", "2026-03-05 03:00:10+0300 incremental", "2026-03-06 03:00:10+0300 full"},
       ""},
      {"equal times in configuration order, whatever the times between",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 12, 0, 10); },
       {"0 3 * * * full", "30 3 * * * x", "0 3 * * * incremental"},
       7,
       {"2026-03-06 03:00:10+0300 full", "2026-03-06 03:00:10+0300 incremental", "2026-03-06 03:30:10+0300 x",
        "2026-03-07 03:00:10+0300 full", "2026-03-07 03:00:10+0300 incremental", "2026-03-07 03:30:10+0300 x",
        "2026-03-08 03:00:10+0300 full"},
       ""},
      {"due right now: the start itself comes first, then the first pass of each minute",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 3, 7, 45); },
       {"0-59 * * * * a"},
       6,
       {"2026-03-05 03:07:45+0300 a", "2026-03-05 03:08:15+0300 a", "2026-03-05 03:09:15+0300 a",
        "2026-03-05 03:10:15+0300 a", "2026-03-05 03:11:15+0300 a", "2026-03-05 03:12:15+0300 a"},
       ""},
      {"every 15 minutes, across midnight",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 23, 52, 7); },
       {"0/15 * * * * a"},
       8,
       {"2026-03-06 00:00:07+0300 a", "2026-03-06 00:15:07+0300 a", "2026-03-06 00:30:07+0300 a",
        "2026-03-06 00:45:07+0300 a", "2026-03-06 01:00:07+0300 a", "2026-03-06 01:15:07+0300 a",
        "2026-03-06 01:30:07+0300 a", "2026-03-06 01:45:07+0300 a"},
       ""},
      {"every 6 hours",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 12, 0, 29); },
       {"0 0/6 * * * a"},
       8,
       {"2026-03-05 12:00:29+0300 a", "2026-03-05 18:00:29+0300 a", "2026-03-06 00:00:29+0300 a",
        "2026-03-06 06:00:29+0300 a", "2026-03-06 12:00:29+0300 a", "2026-03-06 18:00:29+0300 a",
        "2026-03-07 00:00:29+0300 a", "2026-03-07 06:00:29+0300 a"},
       ""},
      {"steps count from the field's minimum; the value before '/' stays",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 3, 0, 0); },
       {"1/20 0/7 * * * a"},
       8,
       {"2026-03-05 07:00:00+0300 a", "2026-03-05 07:01:00+0300 a", "2026-03-05 07:20:00+0300 a",
        "2026-03-05 07:40:00+0300 a", "2026-03-05 14:00:00+0300 a", "2026-03-05 14:01:00+0300 a",
        "2026-03-05 14:20:00+0300 a", "2026-03-05 14:40:00+0300 a"},
       ""},
      {"lists and an open range: months skipped up to June",
       kPlus3,
       [] { return LocalTime(2026, 5, 29, 22, 0, 3); },
       {"5-10,50- 1-3 * 1,6 1-5 a"},
       8,
       {"2026-06-01 01:05:03+0300 a", "2026-06-01 01:06:03+0300 a", "2026-06-01 01:07:03+0300 a",
        "2026-06-01 01:08:03+0300 a", "2026-06-01 01:09:03+0300 a", "2026-06-01 01:10:03+0300 a",
        "2026-06-01 01:50:03+0300 a", "2026-06-01 01:51:03+0300 a"},
       ""},
      {"an hour schedule: once in its hour",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 2, 59, 40); },
       {"* 3 * * * full"},
       2,
       {"2026-03-05 03:00:10+0300 full", "2026-03-06 03:00:10+0300 full"},
       ""},
      {"an hour schedule started inside its hour: now, then the hour's first pass",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 3, 17, 31); },
       {"* 3 * * * a"},
       3,
       {"2026-03-05 03:17:31+0300 a", "2026-03-06 03:00:01+0300 a", "2026-03-07 03:00:01+0300 a"},
       ""},
      {"a minute without an hour: once every hour",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 22, 0, 45); },
       {"0 * * * * a"},
       5,
       {"2026-03-05 22:00:45+0300 a", "2026-03-05 23:00:15+0300 a", "2026-03-06 00:00:15+0300 a",
        "2026-03-06 01:00:15+0300 a", "2026-03-06 02:00:15+0300 a"},
       ""},
      {"a day of the month alone: once that day, at its first pass",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 12, 0, 1); },
       {"* * 1 * * a"},
       4,
       {"2026-04-01 00:00:01+0300 a", "2026-05-01 00:00:01+0300 a", "2026-06-01 00:00:01+0300 a",
        "2026-07-01 00:00:01+0300 a"},
       ""},
      {"a day of the week alone",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 12, 0, 59); },
       {"* * * * 1 a"},
       4,
       {"2026-03-09 00:00:29+0300 a", "2026-03-16 00:00:29+0300 a", "2026-03-23 00:00:29+0300 a",
        "2026-03-30 00:00:29+0300 a"},
       ""},
      {"day of the month and of the week must both match: Friday the 13th",
       kPlus3,
       [] { return LocalTime(2026, 1, 1, 0, 0); },
       {"0 12 13 * 5 a"},
       4,
       {"2026-02-13 12:00:00+0300 a", "2026-03-13 12:00:00+0300 a", "2026-11-13 12:00:00+0300 a",
        "2027-08-13 12:00:00+0300 a"},
       ""},
      {"the 31st skips the shorter months",
       kPlus3,
       [] { return LocalTime(2026, 1, 1, 0, 0); },
       {"0 12 31 * * a"},
       8,
       {"2026-01-31 12:00:00+0300 a", "2026-03-31 12:00:00+0300 a", "2026-05-31 12:00:00+0300 a",
        "2026-07-31 12:00:00+0300 a", "2026-08-31 12:00:00+0300 a", "2026-10-31 12:00:00+0300 a",
        "2026-12-31 12:00:00+0300 a", "2027-01-31 12:00:00+0300 a"},
       ""},
      {"Feb 29 comes once in the horizon", kPlus3, [] { return LocalTime(2026, 1, 1, 0, 0, 12); }, {"0 0 29 2 * a"},
       3, {"2028-02-29 00:00:12+0300 a"}, ""},
      {"never due", kPlus3, [] { return LocalTime(2026, 1, 1, 0, 0); }, {"0 0 31 2 * full"}, 5, {},
       "nothing found"},
      {"a task the service has no job for is listed too",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 12, 0); },
       {"0 3 * * * full", "30 3 * * * incremental"},
       3,
       {"2026-03-06 03:00:00+0300 full", "2026-03-06 03:30:00+0300 incremental", "2026-03-07 03:00:00+0300 full"},
       ""},
      {"a fraction of a second in the start is carried",
       kPlus3,
       [] { return LocalTime(2026, 3, 5, 2, 59, 40) + 250ms; },
       {"0/30 3 * * * a"},
       4,
       {"2026-03-05 03:00:10.250000000+0300 a", "2026-03-05 03:30:10.250000000+0300 a",
        "2026-03-06 03:00:10.250000000+0300 a", "2026-03-06 03:30:10.250000000+0300 a"},
       ""},
      {"the year changes under a minute schedule and a new-year schedule",
       kPlus3,
       [] { return LocalTime(2026, 12, 31, 23, 58, 50); },
       {"0- * * * * a", "0 0 1 1 * b"},
       6,
       {"2026-12-31 23:58:50+0300 a", "2026-12-31 23:59:20+0300 a", "2027-01-01 00:00:20+0300 a",
        "2027-01-01 00:00:20+0300 b", "2027-01-01 00:01:20+0300 a", "2027-01-01 00:02:20+0300 a"},
       ""},
      {"a zone a quarter of an hour off",
       kNepal,
       [] { return UTCTime(2026, 3, 5, 12, 0, 5); },
       {"0 0 * * * a", "45 5 * * * b"},
       6,
       {"2026-03-06 00:00:05+0545 a", "2026-03-06 05:45:05+0545 b", "2026-03-07 00:00:05+0545 a",
        "2026-03-07 05:45:05+0545 b", "2026-03-08 00:00:05+0545 a", "2026-03-08 05:45:05+0545 b"},
       ""},
      // The horizon is start + 1,825 days (2030-12-31 00:00:20 here): a run
      // right on it counts, and a count not reached is no error.
      {"the horizon ends the list before the count",
       kPlus3,
       [] { return LocalTime(2026, 1, 1, 0, 0, 20); },
       {"0 0 31 12 * a"},
       10,
       {"2026-12-31 00:00:20+0300 a", "2027-12-31 00:00:20+0300 a", "2028-12-31 00:00:20+0300 a",
        "2029-12-31 00:00:20+0300 a", "2030-12-31 00:00:20+0300 a"},
       ""},
      {"count 0: every run up to the horizon (2030-12-31 00:00), which is included",
       kPlus3,
       [] { return LocalTime(2026, 1, 1, 0, 0); },
       {"0 0 31 12 * full", "1 0 31 12 * incremental", "0 12 29 2 * leap"},
       0,
       {"2026-12-31 00:00:00+0300 full", "2026-12-31 00:01:00+0300 incremental", "2027-12-31 00:00:00+0300 full",
        "2027-12-31 00:01:00+0300 incremental", "2028-02-29 12:00:00+0300 leap", "2028-12-31 00:00:00+0300 full",
        "2028-12-31 00:01:00+0300 incremental", "2029-12-31 00:00:00+0300 full",
        "2029-12-31 00:01:00+0300 incremental", "2030-12-31 00:00:00+0300 full"},
       ""},
  });
}

// The wall clock, not the UTC clock, decides: a skipped wall time never
// comes, a repeated one comes again unless the last run has its stamp.
TEST(ForecastComingRunsTest, DaylightSavingChanges) {
  // Central Europe goes back on 25 October 2026 from 03:00 to 02:00. A lone 02:30 is then still
  // the stamp of the last run and is passed over. With minutes 15 and 45 the last stamp is 02:45
  // when 02:15 returns, so it runs, and 02:45 after it. An hour schedule keeps one stamp through
  // the hour, so it runs once. Lord Howe goes back from 02:00 to 01:30, so 01:30 and 01:45 repeat
  // but 01:00 and 01:15 do not. The change at midnight repeats 23:00 to 23:59 of 31 October and
  // nothing of 1 November.
  ExpectRuns({
      {"change back: the repeated 02:30 comes once",
       kCET,
       [] { return UTCTime(2026, 10, 24, 10, 0); },
       {"30 2 * * * full"},
       3,
       {"2026-10-25 02:30:00+0200 full", "2026-10-26 02:30:00+0100 full", "2026-10-27 02:30:00+0100 full"},
       ""},
      {"change forward: the skipped 02:30 does not come",
       kCET,
       [] { return UTCTime(2026, 3, 28, 11, 0); },
       {"30 2 * * * full"},
       2,
       {"2026-03-30 02:30:00+0200 full", "2026-03-31 02:30:00+0200 full"},
       ""},
      {"change back: two minutes of the repeated hour alternate, so both come twice",
       kCET,
       [] { return UTCTime(2026, 10, 24, 22, 0, 5); },
       {"15,45 2 * * * a"},
       6,
       {"2026-10-25 02:15:05+0200 a", "2026-10-25 02:45:05+0200 a", "2026-10-25 02:15:05+0100 a",
        "2026-10-25 02:45:05+0100 a", "2026-10-26 02:15:05+0100 a", "2026-10-26 02:45:05+0100 a"},
       ""},
      {"change back: an hour schedule comes once in the repeated hour",
       kCET,
       [] { return UTCTime(2026, 10, 24, 22, 0, 5); },
       {"* 2 * * * a"},
       3,
       {"2026-10-25 02:00:05+0200 a", "2026-10-26 02:00:05+0100 a", "2026-10-27 02:00:05+0100 a"},
       ""},
      {"change back under a 10-minute schedule",
       kCET,
       [] { return UTCTime(2026, 10, 25, 0, 25, 31); },
       {"0/10 * * * * a"},
       12,
       {"2026-10-25 02:30:01+0200 a", "2026-10-25 02:40:01+0200 a", "2026-10-25 02:50:01+0200 a",
        "2026-10-25 02:00:01+0100 a", "2026-10-25 02:10:01+0100 a", "2026-10-25 02:20:01+0100 a",
        "2026-10-25 02:30:01+0100 a", "2026-10-25 02:40:01+0100 a", "2026-10-25 02:50:01+0100 a",
        "2026-10-25 03:00:01+0100 a", "2026-10-25 03:10:01+0100 a", "2026-10-25 03:20:01+0100 a"},
       ""},
      {"change forward under a 20-minute schedule",
       kCET,
       [] { return UTCTime(2026, 3, 29, 0, 25, 31); },
       {"0/20 * * * * a"},
       8,
       {"2026-03-29 01:40:01+0100 a", "2026-03-29 03:00:01+0200 a", "2026-03-29 03:20:01+0200 a",
        "2026-03-29 03:40:01+0200 a", "2026-03-29 04:00:01+0200 a", "2026-03-29 04:20:01+0200 a",
        "2026-03-29 04:40:01+0200 a", "2026-03-29 05:00:01+0200 a"},
       ""},
      {"started in the second pass of the repeated hour",
       kCET,
       [] { return UTCTime(2026, 10, 25, 1, 10, 0); },
       {"20 2 * * * a", "0 3 * * * b"},
       4,
       {"2026-10-25 02:20:00+0100 a", "2026-10-25 03:00:00+0100 b", "2026-10-26 02:20:00+0100 a",
        "2026-10-26 03:00:00+0100 b"},
       ""},
      {"change back at midnight: the day before comes again, its stamps taken",
       kMidnightChanges,
       [] { return UTCTime(2026, 10, 31, 12, 0, 0); },
       {"* * 1 11 * a", "30 23 * * * b"},
       6,
       {"2026-10-31 23:30:00-0200 b", "2026-11-01 00:00:00-0300 a", "2026-11-01 23:30:00-0300 b",
        "2026-11-02 23:30:00-0300 b", "2026-11-03 23:30:00-0300 b", "2026-11-04 23:30:00-0300 b"},
       ""},
      {"change back at midnight under a half-hour schedule",
       kMidnightChanges,
       [] { return UTCTime(2026, 11, 1, 1, 10, 0); },
       {"0,30 * * * * a"},
       6,
       {"2026-10-31 23:30:00-0200 a", "2026-10-31 23:00:00-0300 a", "2026-10-31 23:30:00-0300 a",
        "2026-11-01 00:00:00-0300 a", "2026-11-01 00:30:00-0300 a", "2026-11-01 01:00:00-0300 a"},
       ""},
      {"change forward at midnight: that day has no 00:00 and no 00:30",
       kMidnightChanges,
       [] { return UTCTime(2026, 3, 7, 12, 0, 0); },
       {"0 0 * * * a", "30 0 8 3 * b"},
       4,
       {"2026-03-09 00:00:00-0200 a", "2026-03-10 00:00:00-0200 a", "2026-03-11 00:00:00-0200 a",
        "2026-03-12 00:00:00-0200 a"},
       ""},
      {"a change back by half an hour",
       kLordHowe,
       [] { return UTCTime(2026, 4, 4, 13, 0, 17); },
       {"0/15 1 * * * a"},
       8,
       {"2026-04-05 01:00:17+1100 a", "2026-04-05 01:15:17+1100 a", "2026-04-05 01:30:17+1100 a",
        "2026-04-05 01:45:17+1100 a", "2026-04-05 01:30:17+1030 a", "2026-04-05 01:45:17+1030 a",
        "2026-04-06 01:00:17+1030 a", "2026-04-06 01:15:17+1030 a"},
       ""},
  });
}

// FNV-1a over the runs, one line each: a whole horizon is too long to list.
std::uint64_t Digest(const std::vector<std::string>& runs) {
  // The digests in the table below hold only for this start value, this multiplier and the exact
  // text of RunText; changing one of them means recording them all again.
  std::uint64_t h = 1469598103934665603ull;
  for (const std::string& r : runs) {
    // The newline marks where a run ends, so the same characters split differently between runs
    // give another digest. Taking the bytes as unsigned keeps one above 127 from being
    // sign-extended into the upper bits of h.
    for (unsigned char c : r + "\n") {
      h ^= c;
      // Overflow is intended: unsigned multiplication wraps modulo 2^64.
      h *= 1099511628211ull;
    }
  }
  return h;
}

struct HorizonCase {
  std::string name;
  std::string zone;
  TimePoint (*start)();
  std::vector<std::string> lines;
  // Together with first and last, this makes a failure readable, since a digest alone only says
  // that something differs.
  std::size_t total;
  std::string first;
  std::string last;
  std::uint64_t digest;  // of what the walk through every pass gave
};

// Count 0 over five years, through every change of the zone on the way.
TEST(ForecastComingRunsTest, WholeHorizon) {
  // The totals can be worked out over the 1,825 days. Every ten minutes gives 1825 * 144 = 262800,
  // as five changes forward lose what five back add. The weekday case has 1303 days * 24 = 31272,
  // the changes being on Sundays. The hour schedule loses the five days whose 02:00 hour is
  // skipped and gains nothing from repeated hours, so 1820 runs plus 60 months * 2 days make 1940.
  // In the southern zone 261 Sundays lose the five in October without a 02:30, leaving 256.
  const HorizonCase cases[] = {
      {"yearly", kCET, [] { return LocalTime(2026, 1, 1, 0, 0); }, {"0 3 1 1 * a"}, 5,
       "2026-01-01 03:00:00+0100 a", "2030-01-01 03:00:00+0100 a", 0x9ae7433b59a8e326},
      {"weekly, two lines sharing Mondays", kCET, [] { return LocalTime(2026, 2, 3, 4, 5, 6); },
       {"0 3 * * 1 a", "0 3 * * 1,3 b"}, 781, "2026-02-04 03:00:06+0100 b", "2031-01-29 03:00:06+0100 b",
       0x747ac4ddda290b81},
      {"hourly on weekdays", kCET, [] { return LocalTime(2026, 6, 30, 23, 59, 59); }, {"0 * * * 1-5 a"}, 31272,
       "2026-07-01 00:00:29+0200 a", "2031-06-27 23:00:29+0200 a", 0x26c4b80acc067cbd},
      {"every ten minutes", kCET, [] { return LocalTime(2026, 6, 30, 23, 59, 31); }, {"0/10 * * * * a"}, 262800,
       "2026-07-01 00:00:01+0200 a", "2031-06-29 23:50:01+0200 a", 0xbf97709c6f50aee5},
      {"a day schedule and an hour schedule", kCET, [] { return LocalTime(2026, 6, 30, 23, 59, 31); },
       {"* * 1,15 * * a", "* 2 * * * b"}, 1940, "2026-07-01 00:00:01+0200 a", "2031-06-29 02:00:01+0200 b",
       0x1b2873853efa71b3},
      {"leap days", kPlus3, [] { return LocalTime(2026, 1, 1, 0, 0, 20); }, {"0 0 29 2 * a", "0 0 28 2 * b"}, 6,
       "2026-02-28 00:00:20+0300 b", "2030-02-28 00:00:20+0300 b", 0x229b958eb5dd0744},
      {"southern zone, Sundays at 02:30", kSydney, [] { return UTCTime(2026, 1, 1, 0, 0, 0); }, {"30 2 * * 0 a"},
       256, "2026-01-04 02:30:00+1100 a", "2030-12-29 02:30:00+1100 a", 0x70fb8294f3594a5d},
  };
  for (const HorizonCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTimeZone tz(c.zone);
    Forecast f = RunForecast(c.lines, c.start(), 0);
    EXPECT_EQ(f.error, "");
    // Must stop the test on a mismatch: front() and back() are undefined on an empty list.
    ASSERT_EQ(f.runs.size(), c.total);
    EXPECT_EQ(f.runs.front(), c.first);
    EXPECT_EQ(f.runs.back(), c.last);
    EXPECT_EQ(Digest(f.runs), c.digest);
  }
}

TEST(ForecastComingRunsTest, NoSchedulesNoTimetables) {
  bool called = false;
  // An empty list of schedules is an error of its own, apart from the "nothing found" given for
  // schedules that are never due, and it is reported before any callback.
  base::Error err = forecastComingRuns({}, LocalTime(2026, 1, 1, 0, 0), 5, [&](TimePoint, const TaskName&) {
    called = true;
  });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "no timetables");
  EXPECT_FALSE(called);
}

struct SpanCase {
  std::string name;
  std::string zone;
  // Plain times work here, unlike in the tables above, because UTCTime gives the same instant
  // whatever zone is set.
  TimePoint from;
  TimePoint asked;
  // Seconds ahead of UTC, negative to the west: 3600 is +01:00 and -7200 is -02:00.
  std::int64_t offset;
  TimePoint last;  // the last second of the offset; the epoch: no change within a day
};

// The timeline works in whole seconds since the epoch.
std::int64_t Seconds(TimePoint t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); }

// A span ends on the very second before the zone changes, and a span with
// no change in sight reaches a day ahead.
TEST(LocalOffsetTimelineTest, SpansEndOnTheChange) {
  // The ends follow from the zone strings. Central Europe changes at 01:00 UTC, so the span's last
  // second is 00:59:59. Midnight at -02:00 is 02:00 UTC, which gives 01:59:59. Lord Howe's 02:00
  // on 5 April at +11:00 is 15:00 UTC on the 4th, which gives 14:59:59. Asking for that last
  // second and for the one after it shows that the change itself belongs to the next span.
  const SpanCase cases[] = {
      {"winter, the change forward ahead", kCET, UTCTime(2026, 3, 20, 0, 0), UTCTime(2026, 3, 28, 12, 0), 3600,
       UTCTime(2026, 3, 29, 0, 59, 59)},
      {"the last second of winter", kCET, UTCTime(2026, 3, 20, 0, 0), UTCTime(2026, 3, 29, 0, 59, 59), 3600,
       UTCTime(2026, 3, 29, 0, 59, 59)},
      {"the first second of summer", kCET, UTCTime(2026, 3, 20, 0, 0), UTCTime(2026, 3, 29, 1, 0, 0), 7200, {}},
      {"read from the first second of summer", kCET, UTCTime(2026, 3, 29, 1, 0, 0), UTCTime(2026, 3, 29, 1, 0, 0),
       7200, {}},
      {"summer, the change back ahead", kCET, UTCTime(2026, 10, 24, 0, 0), UTCTime(2026, 10, 25, 0, 30), 7200,
       UTCTime(2026, 10, 25, 0, 59, 59)},
      {"the change back at midnight", kMidnightChanges, UTCTime(2026, 10, 30, 0, 0), UTCTime(2026, 11, 1, 1, 0),
       -7200, UTCTime(2026, 11, 1, 1, 59, 59)},
      {"half an hour back", kLordHowe, UTCTime(2026, 4, 1, 0, 0), UTCTime(2026, 4, 4, 12, 0), 11 * 3600,
       UTCTime(2026, 4, 4, 14, 59, 59)},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedTimeZone tz(c.zone);
    // Built after the zone is set, as the offsets come from it. The second asked for is never
    // before the one the timeline starts from, though a change may lie between the two, as in the
    // third case.
    LocalOffsetTimeline timeline(Seconds(c.from));
    LocalOffsetTimeline::Span span = timeline.SpanAt(Seconds(c.asked));
    EXPECT_EQ(span.offset, c.offset);
    if (c.last == TimePoint{}) {
      // Only a lower bound is checked, because with no change within a day the end of the span
      // just says how far the offset is known to hold.
      EXPECT_GE(span.last, Seconds(c.asked + 24h));
    } else {
      EXPECT_EQ(span.last, Seconds(c.last));
    }
  }
}

}  // namespace
}  // namespace krel::scheduler
