/*
 * Tests ComingRunTimes inside the test process, with the configuration parsed from YAML text. It
 * must return sorted times at the scheduled local hour, an empty list when no run is due, and an
 * error with its exact text when the schedule is missing or out of range. LogCapture also shows
 * what gets logged.
 */
#include "task/get_schedule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "logger/settings.h"
#include "scheduler/clock.h"
#include "support/log_capture.h"
#include "support/time_zone.h"

namespace krel::task {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

config::General Config(const std::string& yaml) {
  auto g = config::ParseText(yaml);
  EXPECT_TRUE(g.has_value()) << g.error().Message();
  // An unreadable text marks the test as failed and then gives an empty configuration, so the
  // caller needs no check of its own.
  return g ? std::move(*g) : config::General{};
}

// The forecast for a synchronisation: the configured schedules, on the
// host's clock, in the local zone.
TEST(GetSchedule2Test, TimesOfTheConfiguredSchedules) {
  // Three hours east of UTC, since the POSIX sign counts westward.
  testing::ScopedTimeZone tz("<+03>-3");
  auto times = ComingRunTimes(Config("automation:\n  schedule:\n    - \" 0 3 * * * full \"\n"), 5);
  ASSERT_TRUE(times.has_value()) << times.error().Message();
  ASSERT_EQ(times->size(), 5u);
  EXPECT_TRUE(std::is_sorted(times->begin(), times->end()));
  for (scheduler::TimePoint t : *times) {
    scheduler::WallTime w = scheduler::LocalWallTime(t);
    EXPECT_EQ(w.hour, 3);
    EXPECT_EQ(w.min, 0);
  }
}

TEST(GetSchedule2Test, NeverDueGivesAnEmptyList) {
  auto times = ComingRunTimes(Config("automation:\n  schedule:\n    - \"0 0 31 2 * full\"\n"), 5);
  ASSERT_TRUE(times.has_value());
  EXPECT_THAT(*times, IsEmpty());
}

TEST(GetSchedule2Test, ConfigurationProblemsAreErrors) {
  testing::LogCapture logs;
  logger::SetHideTime(true);
  auto missing = ComingRunTimes(Config("version: \"1\"\n"), 5);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "launch schedule not specified");
  EXPECT_THAT(logs.Lines(), ElementsAre("[ERRO] getSchedule.GetAutomation: launch schedule not specified"));

  auto bad = ComingRunTimes(Config("automation:\n  schedule:\n    - \"0 3 * * 7 full\"\n"), 5);
  ASSERT_FALSE(bad.has_value());
  // Weekdays run from 0 to 6, so 7 is refused here and not taken as another Sunday.
  EXPECT_EQ(bad.error().Message(), "schedule exceeds the maximum value. Shedule: [7]: max=[6], actual=[7]");
}

}  // namespace
}  // namespace krel::task
