#include "scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logger/settings.h"
#include "scheduler/loop_harness.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/time_zone.h"

namespace krel::scheduler {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::LocalTime;
using testing::UTCTime;

constexpr const char* kPlus3 = "<+03>-3";

Executor Succeeds() {
  return [] { return true; };
}

struct NewErrorCase {
  std::string name;
  std::vector<std::string> schedules;
  std::map<std::string, Executor> pool;
  std::string message;  // a regular expression
  std::string logged;   // the error line, if one is expected
};

TEST(SchedulerNewTest, RefusesBadPoolsAndSchedules) {
  const NewErrorCase cases[] = {
      {"empty pool, checked before the schedules", {}, {}, "no tacks", ""},
      {"no schedules", {}, {{"full", Succeeds()}}, "no schedules", ""},
      {"empty task name",
       {"0 3 * * * full"},
       {{" ", Succeeds()}},
       "empty name of task: `map\\[ :0x[0-9a-f]+\\]`",
       "\\[ERRO\\] scheduler.convToTaskNames: empty name of task: .*"},
      {"missing job",
       {"0 3 * * * full"},
       {{"Full", Executor()}},
       "arg taskPool contains nil. Task name \\[Full\\]",
       "\\[ERRO\\] scheduler.convToTaskNames: arg taskPool contains nil. Task name \\[Full\\]"},
      {"bad expression",
       {"0 3 * * * full", "* * * * * full"},
       {{"full", Succeeds()}},
       "schedule is empty",
       "\\[ERRO\\] scheduler.parseSchedules: schedule is empty"},
  };
  for (const NewErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture logs;
    logger::SetHideTime(true);
    auto s = Service::New(base::Background(), MakeOptions(c.schedules, c.pool));
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().Message(), MatchesRegex(c.message));
    if (c.logged.empty()) {
      EXPECT_THAT(logs.Lines(), IsEmpty());
    } else {
      EXPECT_THAT(logs.Lines(), ElementsAre(MatchesRegex(c.logged)));
    }
  }
}

// A forecast-only service on a clock standing at `now`.
std::unique_ptr<Service> Forecaster(TimePoint now, std::vector<std::string> schedules) {
  Options o = MakeOptions(std::move(schedules), {{"task", Succeeds()}});
  o.forecastOnly = true;
  o.clock = std::make_shared<testing::FakeClock>(now);
  auto s = Service::New(base::Background(), std::move(o));
  EXPECT_TRUE(s.has_value()) << s.error().Message();
  return s ? std::move(*s) : nullptr;
}

struct Forecast {
  std::vector<std::string> runs;  // "YYYY-MM-DD hh:mm:ss task", local
  std::string error;
};

Forecast RunForecast(Service& s, std::size_t count) {
  Forecast f;
  base::Error err = s.GetFeature(count, [&](TimePoint t, const TaskName& task) {
    f.runs.push_back(testing::LocalText(t) + " " + task);
  });
  if (err) f.error = err.Message();
  return f;
}

struct ForecastCase {
  std::string name;
  std::vector<std::string> schedules;
  TimePoint (*now)();
  std::size_t count;
  std::vector<std::string> runs;
  std::string error;
};

TEST(SchedulerForecastTest, ListsTheNextRuns) {
  testing::ScopedTimeZone tz(kPlus3);
  const ForecastCase cases[] = {
      {"the seconds of the call are carried; same time in configuration order",
       {"0 3 * * * full", "0 3 * * * incremental"},
       [] { return LocalTime(2026, 3, 5, 2, 59, 40); },
       3,
       {"2026-03-05 03:00:10 full", "2026-03-05 03:00:10 incremental", "2026-03-06 03:00:10 full"},
       ""},
      {"due right now: the call's own time comes first",
       {"0-59 * * * * full"},
       [] { return LocalTime(2026, 3, 5, 3, 7, 15); },
       2,
       {"2026-03-05 03:07:15 full", "2026-03-05 03:08:15 full"},
       ""},
      {"an hour schedule: once in its hour",
       {"* 3 * * * full"},
       [] { return LocalTime(2026, 3, 5, 2, 59, 40); },
       2,
       {"2026-03-05 03:00:10 full", "2026-03-06 03:00:10 full"},
       ""},
      {"a task the service has no job for is listed too",
       {"0 3 * * * full", "30 3 * * * incremental"},
       [] { return LocalTime(2026, 3, 5, 12, 0); },
       3,
       {"2026-03-06 03:00:00 full", "2026-03-06 03:30:00 incremental", "2026-03-07 03:00:00 full"},
       ""},
      {"Friday the 13th only",
       {"0 12 13 * 5 full"},
       [] { return LocalTime(2026, 1, 1, 0, 0); },
       3,
       {"2026-02-13 12:00:00 full", "2026-03-13 12:00:00 full", "2026-11-13 12:00:00 full"},
       ""},
      {"never due", {"0 0 31 2 * full"}, [] { return LocalTime(2026, 1, 1, 0, 0); }, 5, {}, "nothing found"},
      // Count 0 asks for every run up to the horizon (now + 1,825 days:
      // 2030-12-31 00:00), which is included; the minute after it is not.
      {"count 0: every run up to the horizon",
       {"0 0 31 12 * full", "1 0 31 12 * incremental", "0 12 29 2 * leap"},
       [] { return LocalTime(2026, 1, 1, 0, 0); },
       0,
       {"2026-12-31 00:00:00 full", "2026-12-31 00:01:00 incremental", "2027-12-31 00:00:00 full",
        "2027-12-31 00:01:00 incremental", "2028-02-29 12:00:00 leap", "2028-12-31 00:00:00 full",
        "2028-12-31 00:01:00 incremental", "2029-12-31 00:00:00 full", "2029-12-31 00:01:00 incremental",
        "2030-12-31 00:00:00 full"},
       ""},
  };
  for (const ForecastCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = Forecaster(c.now(), c.schedules);
    ASSERT_TRUE(s);
    Forecast f = RunForecast(*s, c.count);
    EXPECT_EQ(f.runs, c.runs);
    EXPECT_EQ(f.error, c.error);
  }
}

TEST(SchedulerForecastTest, DaylightSavingChanges) {
  testing::ScopedTimeZone tz(testing::kCentralEurope);
  std::vector<TimePoint> back;
  auto s = Forecaster(UTCTime(2026, 10, 24, 10, 0), {"30 2 * * * full"});
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->GetFeature(3, [&](TimePoint t, const TaskName&) { back.push_back(t); }));
  std::vector<TimePoint> forward;
  s = Forecaster(UTCTime(2026, 3, 28, 11, 0), {"30 2 * * * full"});
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->GetFeature(2, [&](TimePoint t, const TaskName&) { forward.push_back(t); }));

  // The repeated 02:30 of 2026-10-25 (00:30 and 01:30 UTC) comes once; the
  // skipped 02:30 of 2026-03-29 not at all.
  EXPECT_THAT(back, ElementsAre(UTCTime(2026, 10, 25, 0, 30), UTCTime(2026, 10, 26, 1, 30),
                                UTCTime(2026, 10, 27, 1, 30)));
  EXPECT_THAT(forward, ElementsAre(UTCTime(2026, 3, 30, 0, 30), UTCTime(2026, 3, 31, 0, 30)));
}

TEST(SchedulerServiceTest, WaitReturnsWhenTheRootContextEnds) {
  auto [root, cancel] = base::WithCancel(base::Background());
  Options o = MakeOptions({"0 3 * * * full"}, {{"full", Succeeds()}});
  o.forecastOnly = true;
  auto s = Service::New(root, o);
  ASSERT_TRUE(s.has_value());
  cancel();
  (*s)->Wait();
  EXPECT_EQ((*s)->Running(), 0u);
}

}  // namespace
}  // namespace krel::scheduler
