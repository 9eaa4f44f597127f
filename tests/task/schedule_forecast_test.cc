/*
 * Checks the schedule forecast against fixed "now" values, so the expected dates are exact.
 * printSchedule's text is compared whole, while the time points from listSchedule are first turned
 * into local text. Tests whose results depend on local time pin the zone before they build or
 * print a time. A schedule that can never fall due is a success with nothing in it, and only an
 * expression that cannot be parsed gives an error.
 */
#include "task/schedule_forecast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "logger/settings.h"
#include "support/log_capture.h"
#include "support/time_zone.h"

namespace krel::task {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LocalTime;

using testing::kPlus3;

// `now` is a function, so the local time is worked out when the loop calls it, with the test's
// zone in force. A `count` of 0 lifts the limit on lines.
struct PrintCase {
  std::string name;
  std::vector<std::string> schedules;
  scheduler::TimePoint (*now)();
  std::size_t count;
  std::string out;
};

// Matching goes by the minute: at 03:00:59 the 03:00 run is still listed, at 03:01:00 the list
// starts a day later.
TEST(PrintScheduleTest, NumberedLinesInLocalTime) {
  testing::ScopedTimeZone tz(kPlus3);
  const PrintCase cases[] = {
      {"five days from today",
       {"0 3 * * * full"},
       [] { return LocalTime(2026, 3, 5, 2, 0, 40); },
       5,
       "1. 2026-03-05 03:00 task:full\n"
       "2. 2026-03-06 03:00 task:full\n"
       "3. 2026-03-07 03:00 task:full\n"
       "4. 2026-03-08 03:00 task:full\n"
       "5. 2026-03-09 03:00 task:full\n"},
      {"today's run is gone: tomorrow first",
       {"0 3 * * * full"},
       [] { return LocalTime(2026, 3, 5, 3, 1, 0); },
       2,
       "1. 2026-03-06 03:00 task:full\n"
       "2. 2026-03-07 03:00 task:full\n"},
      {"the current minute still counts",
       {"0 3 * * * full"},
       [] { return LocalTime(2026, 3, 5, 3, 0, 59); },
       1,
       "1. 2026-03-05 03:00 task:full\n"},
      {"two schedules in time order, with a task the service has no job for",
       {"30 3 * * * incremental", "0 3 * * * full"},
       [] { return LocalTime(2026, 3, 5, 12, 0); },
       4,
       "1. 2026-03-06 03:00 task:full\n"
       "2. 2026-03-06 03:30 task:incremental\n"
       "3. 2026-03-07 03:00 task:full\n"
       "4. 2026-03-07 03:30 task:incremental\n"},
      {"limit 0: every run within the horizon",
       {"0 3 1 1 * full"},
       [] { return LocalTime(2026, 1, 1, 0, 0); },
       0,
       "1. 2026-01-01 03:00 task:full\n"
       "2. 2027-01-01 03:00 task:full\n"
       "3. 2028-01-01 03:00 task:full\n"
       "4. 2029-01-01 03:00 task:full\n"
       "5. 2030-01-01 03:00 task:full\n"},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    EXPECT_FALSE(printSchedule(c.schedules, c.count, out, c.now()));
    EXPECT_EQ(out.str(), c.out);
  }
}

TEST(PrintScheduleTest, NothingDueIsNoError) {
  testing::ScopedTimeZone tz(kPlus3);
  testing::LogCapture logs;
  // Without times the captured lines are constant and can be compared whole.
  logger::SetHideTime(true);
  std::ostringstream out;
  // 31 February passes the range checks but matches no date, so the search runs dry: no error, no
  // output, one debug line.
  EXPECT_FALSE(printSchedule({"0 0 31 2 * full"}, 5, out, LocalTime(2026, 1, 1, 0, 0)));
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(logs.Lines(), ElementsAre("[DEBU] getSchedule.GetFeature.NESTED: nothing found"));
}

TEST(PrintScheduleTest, BadExpressionFails) {
  testing::LogCapture logs;
  logger::SetHideTime(true);
  std::ostringstream out;
  // The first schedule is valid, yet nothing is printed for it: one bad expression fails the whole
  // call before any output.
  base::Error err = printSchedule({"0 3 * * * full", "0 3 * * MON full"}, 5, out, LocalTime(2026, 1, 1, 0, 0));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "schedule contains invalid characters. Fact: [0 3 * * MON]");
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(logs.Lines(),
              ElementsAre("[ERRO] scheduler.parseSchedules: schedule contains invalid characters. Fact: [0 3 * * MON]",
                          "[DEBU] getSchedule.NESTED: schedule contains invalid characters. Fact: [0 3 * * MON]"));
}

TEST(ListScheduleTest, TimesOfTheNextRuns) {
  testing::ScopedTimeZone tz(kPlus3);
  // Asked from a run that its schedule has just started: the current moment
  // comes first, with its seconds.
  auto times = listSchedule({"0 3 * * * full"}, 5, LocalTime(2026, 3, 5, 3, 0, 25));
  // Later times keep the 25 seconds too, where printSchedule's text stops at the minute.
  ASSERT_TRUE(times.has_value());
  std::vector<std::string> texts;
  for (auto t : *times) texts.push_back(testing::LocalText(t));
  EXPECT_THAT(texts, ElementsAre("2026-03-05 03:00:25", "2026-03-06 03:00:25", "2026-03-07 03:00:25",
                                 "2026-03-08 03:00:25", "2026-03-09 03:00:25"));

  auto none = listSchedule({"0 0 31 2 * full"}, 5, LocalTime(2026, 3, 5, 3, 0));
  // No match still yields a value, an empty list, so callers can tell it from a bad expression.
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());

  auto bad = listSchedule({"0 24 * * * full"}, 5, LocalTime(2026, 3, 5, 3, 0));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "schedule exceeds the maximum value. Shedule: [24]: max=[23], actual=[24]");
}

}  // namespace
}  // namespace krel::task
