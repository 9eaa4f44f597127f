/*
 * Runs the scheduler's loop through hours and days of fake time and checks when its jobs run, what
 * it logs and how it stops. Except for one test on the host's clock, each test starts a
 * LoopHarness with schedules and a job, runs the clock to a limit, stops it and compares the
 * recorded runs, sleeps, beats or log lines. The expected times follow from two pauses: 30 s
 * before a pass, and a start delay after a run was started. With a start delay of 1 s the next
 * pass thus comes after 31 s, and after an idle pass it comes after 30 s.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "logger/settings.h"
#include "scheduler/loop_harness.h"
#include "scheduler/scheduler.h"
#include "support/log_capture.h"
#include "support/time_zone.h"

namespace krel::scheduler {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::LocalTime;
using testing::UTCTime;

using testing::kPlus3;

// Compares whole lines, so the tests that use it first hide the time in the log output.
int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

// One schedule with one job: the service starts at `start`, the clock runs to `until`, and
// `expected` gives the local times of the runs. All three are functions, called when the case
// runs.
struct RuleCase {
  std::string name;
  std::string expression;
  // What the job returns. A failed run does not count as done, so a later pass that still matches
  // starts the job again.
  bool succeeds;
  // Zero selects the service's own default of 60 s.
  Duration startDelay;
  TimePoint (*start)();
  TimePoint (*until)();
  std::vector<std::string> (*expected)();
};

// Every 31 s (a pass of 30 s plus a start delay of 1 s) from `first` until
// before `end`: what a failing schedule gets while it matches.
std::vector<std::string> everyPass(TimePoint first, TimePoint end) {
  std::vector<std::string> out;
  // `end` itself is excluded: from 03:00:20 until 04:00 this gives 116 times, the last at
  // 03:59:45, because the next would be 04:00:16.
  for (TimePoint t = first; t < end; t += 31s) out.push_back(testing::LocalText(t));
  return out;
}

// A success is not repeated while the matching minute, hour or day lasts; a failure is. From
// 02:59:50 the first pass comes at 03:00:20. A start delay of 1 s and the pass delay of 30 s lead
// to 03:00:51, still in minute 0, so a failed job runs again, and the pass at 03:01:22 no longer
// matches. With a start delay of 30 s the second pass is already at 03:01:20.
TEST(SchedulerLoopTest, StartsDueRunsByTheStampRule) {
  testing::ScopedTimeZone tz(kPlus3);
  // 2026-03-05 is a Thursday.
  const RuleCase cases[] = {
      {"minute, success: once in the minute", "0 3 * * * full", true, 1s,
       [] { return LocalTime(2026, 3, 5, 2, 59, 50); }, [] { return LocalTime(2026, 3, 5, 3, 30); },
       [] { return std::vector<std::string>{"2026-03-05 03:00:20"}; }},
      {"minute, failure: again at the next pass of the minute", "0 3 * * * full", false, 1s,
       [] { return LocalTime(2026, 3, 5, 2, 59, 50); }, [] { return LocalTime(2026, 3, 5, 3, 30); },
       [] { return std::vector<std::string>{"2026-03-05 03:00:20", "2026-03-05 03:00:51"}; }},
      {"minute, failure, service start delay: the next look is a later minute", "0 3 * * * full", false, 30s,
       [] { return LocalTime(2026, 3, 5, 2, 59, 50); }, [] { return LocalTime(2026, 3, 5, 3, 30); },
       [] { return std::vector<std::string>{"2026-03-05 03:00:20"}; }},
      {"minute without hour: once in each hour", "0 * * * * full", true, 1s,
       [] { return LocalTime(2026, 3, 5, 2, 59, 50); }, [] { return LocalTime(2026, 3, 5, 4, 30); },
       [] { return std::vector<std::string>{"2026-03-05 03:00:20", "2026-03-05 04:00:21"}; }},
      {"hour, success: once in the hour", "* 3 * * * full", true, 1s,
       [] { return LocalTime(2026, 3, 5, 2, 59, 50); }, [] { return LocalTime(2026, 3, 5, 4, 30); },
       [] { return std::vector<std::string>{"2026-03-05 03:00:20"}; }},
      {"hour, failure: every pass of the hour", "* 3 * * * full", false, 1s,
       [] { return LocalTime(2026, 3, 5, 2, 59, 50); }, [] { return LocalTime(2026, 3, 5, 4, 30); },
       [] { return everyPass(LocalTime(2026, 3, 5, 3, 0, 20), LocalTime(2026, 3, 5, 4, 0)); }},
      {"day, success: once on the day", "* * 6 * * full", true, 1s,
       [] { return LocalTime(2026, 3, 5, 23, 59, 50); }, [] { return LocalTime(2026, 3, 7, 0, 30); },
       [] { return std::vector<std::string>{"2026-03-06 00:00:20"}; }},
      {"day, failure: every pass of the day", "* * 6 * * full", false, 1s,
       [] { return LocalTime(2026, 3, 5, 23, 59, 50); }, [] { return LocalTime(2026, 3, 6, 0, 10); },
       [] { return everyPass(LocalTime(2026, 3, 6, 0, 0, 20), LocalTime(2026, 3, 6, 0, 10, 1)); }},
      {"weekday, success: once on the Friday", "* * * * 5 full", true, 1s,
       [] { return LocalTime(2026, 3, 5, 23, 59, 50); }, [] { return LocalTime(2026, 3, 7, 0, 30); },
       [] { return std::vector<std::string>{"2026-03-06 00:00:20"}; }},
      {"default start delay: once a day, day after day", "0 3 * * * full", true, 0s,
       [] { return LocalTime(2026, 3, 5, 2, 59, 50); }, [] { return LocalTime(2026, 3, 7, 3, 30); },
       [] {
         // After a run the default 60 s start delay and the 30 s pass delay add up to 90 s, so the
         // passes stay at :20 and :50 and the time of day does not drift.
         return std::vector<std::string>{"2026-03-05 03:00:20", "2026-03-06 03:00:20", "2026-03-07 03:00:20"};
       }},
      {"the first pass comes 30 s after start: 03:00 already gone", "0 3 * * * full", true, 1s,
       [] { return LocalTime(2026, 3, 5, 3, 0, 40); }, [] { return LocalTime(2026, 3, 5, 23, 0); },
       [] { return std::vector<std::string>{}; }},
      {"day of month and weekday must both match", "0 12 13 * 5 full", true, 1s,
       [] { return LocalTime(2026, 3, 5, 0, 0); }, [] { return LocalTime(2026, 3, 20, 0, 0); },
       [] { return std::vector<std::string>{"2026-03-13 12:00:00"}; }},
  };
  // A new harness for each case keeps stamps and clock positions apart. In the case without an
  // hour, one step of 31 s after the first run moves the idle passes to :51 and :21, which puts
  // the second run at 04:00:21.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h(c.start());
    h.Start(MakeOptions({c.expression}, {{"full", h.Job(c.succeeds)}}, c.startDelay));
    h.RunUntil(c.until());
    h.Stop();
    EXPECT_EQ(h.RunTimes(), c.expected());
  }
}

// The report does not depend on the schedule being due: at 03:01:21 the minute is 1 and "0 3" no
// longer matches, yet the line is logged again. A missing task costs no start delay either; only
// the run of full stretches the first step to 31 s.
TEST(SchedulerLoopTest, ReportsMissingTasksAtEveryPassAndRunsTheOthers) {
  testing::ScopedTimeZone tz(kPlus3);
  testing::LogCapture logs;
  logger::SetHideTime(true);
  LoopHarness h(LocalTime(2026, 3, 5, 2, 59, 50));
  // Task names are matched as written: "Full" is not the pool's "full".
  h.Start(MakeOptions({"0 3 * * * incremental", "0 3 * * * Full", "0 3 * * * full"},
                      {{"full", h.Job(true)}}, 1s));
  h.RunUntil(LocalTime(2026, 3, 5, 3, 1, 30));  // passes at 03:00:20, 03:00:51, 03:01:21
  h.Stop();

  EXPECT_THAT(h.RunTimes(), ElementsAre("2026-03-05 03:00:20"));
  auto lines = logs.Lines();
  EXPECT_EQ(CountLines(lines, "[INFO] scheduler.loop: [taskName:incremental] task not found"), 3);
  EXPECT_EQ(CountLines(lines, "[INFO] scheduler.loop: [taskName:Full] task not found"), 3);
  // The run at 03:00:20 succeeded, so the pass at 03:00:51 must not add a second pair of lines.
  EXPECT_EQ(CountLines(lines, "[DEBU] scheduler.doTask: [taskName:full] task is running"), 1);
  EXPECT_EQ(CountLines(lines, "[DEBU] scheduler.doTask: [taskName:full] task completed"), 1);
}

TEST(SchedulerLoopTest, NeverStartsASecondRunWhileOneIsInProgress) {
  testing::ScopedTimeZone tz(kPlus3);
  testing::LogCapture logs;
  logger::SetHideTime(true);
  LoopHarness h(LocalTime(2026, 3, 5, 2, 59, 50));
  // Otherwise the harness would hold the loop before its next sleep until no run is left, and this
  // job ends only when the test releases it, so the clock would never move on. It has to be off
  // before Start.
  h.WaitForRuns(false);

  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  int started = 0;
  Executor blocking = [&] {
    std::unique_lock lock(mu);
    ++started;
    cv.wait(lock, [&] { return release; });
    return true;
  };
  h.Start(MakeOptions({"0-59 * * * * full"}, {{"full", blocking}}, 1s));
  // Passes at +30 s (starts the run), then +61, +91, ..., +271 s.
  h.RunUntil(LocalTime(2026, 3, 5, 3, 4, 50));
  EXPECT_EQ(h.ServiceUnderTest().Running(), 1u);
  {
    // The flag changes under the lock, so the job cannot see it unset, miss the notification and
    // then sleep for good.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Stop waits for the job, so the release must come first. Afterwards `started` can be read
  // without the lock, and no job refers any more to the locals that are destroyed before h.
  h.Stop();

  EXPECT_EQ(started, 1);
  // A pass that finds the run in progress adds no start delay, so from +61 s to +271 s the passes
  // are 30 s apart: 210 / 30 + 1 = 8. The next one, at +301 s, lies beyond the limit of +300 s.
  EXPECT_EQ(CountLines(logs.Lines(), "[DEBU] scheduler.doTask: [taskName:full] task in progress"), 8);
  EXPECT_EQ(h.ServiceUnderTest().Running(), 0u);
}

// The limit equals the start time, so no pass happens: the loop is cancelled in its first 30 s
// wait and must record neither a second sleep nor a run.
TEST(SchedulerLoopTest, CancellationDuringThePassDelayEndsTheLoop) {
  LoopHarness h(LocalTime(2026, 3, 5, 2, 59, 50));
  h.Start(MakeOptions({"0-59 * * * * full"}, {{"full", h.Job(true)}}));
  h.RunUntil(LocalTime(2026, 3, 5, 2, 59, 50));  // parks in the first wait
  h.Stop();
  EXPECT_THAT(h.clock().Sleeps(), ElementsAre(Duration(30s)));
  EXPECT_THAT(h.RunTimes(), IsEmpty());
}

TEST(SchedulerLoopTest, CancellationDuringAStartDelayEndsTheLoop) {
  LoopHarness h(LocalTime(2026, 3, 5, 2, 59, 50));
  // The start delay is left at zero here, for which the service uses 60 s. Cancelling in that
  // pause has to drop the rest of the pass as well.
  h.Start(MakeOptions({"0-59 * * * * full", "0-59 * * * * full"}, {{"full", h.Job(true)}}));
  // The first pass starts a run and parks in the 60 s start delay that follows.
  h.RunUntil(LocalTime(2026, 3, 5, 3, 0, 20));
  h.Stop();
  EXPECT_THAT(h.clock().Sleeps(), ElementsAre(Duration(30s), Duration(60s)));
  // The second schedule was not looked at.
  EXPECT_THAT(h.RunTimes(), ElementsAre("2026-03-05 03:00:20"));
}

// On the host's clock: a loop that ignored cancellation would hold Wait (and
// the test) for the hour of its delay.
TEST(SchedulerLoopTest, CancellationEndsRealWaitsAtOnce) {
  {
    auto [root, cancel] = base::WithCancel(base::Background());
    Options o = MakeOptions({"0-59 * * * * full"}, {{"full", [] { return true; }}});
    // Keeps the loop in its first pass delay when the cancellation comes.
    o.loop_delay = 1h;
    auto s = Service::Start(root, o);
    ASSERT_TRUE(s.has_value());
    cancel();
    (*s)->Wait();
  }
  {
    auto [root, cancel] = base::WithCancel(base::Background());
    // Declared before s, so it outlives the service whose job refers to it. A promise can be set
    // only once, and the 1 h start delay keeps a second run from trying.
    std::promise<void> ran;
    Options o = MakeOptions({"0-59 * * * * full"}, {{"full", [&ran] { ran.set_value(); return true; }}}, 1h);
    o.loop_delay = 1ms;
    auto s = Service::Start(root, o);
    ASSERT_TRUE(s.has_value());
    ran.get_future().wait();  // the loop is now in its start delay
    cancel();
    (*s)->Wait();
  }
  {
    // Without cancellation the service ends its loop when it goes.
    Options o = MakeOptions({"0-59 * * * * full"}, {{"full", [] { return true; }}});
    o.loop_delay = 1h;
    // Nothing cancels this context, so leaving the scope has to end the loop through the
    // destruction of the service alone.
    auto s = Service::Start(base::Background(), o);
    ASSERT_TRUE(s.has_value());
  }
}

// Beats are expected only with both a callback and an interval above zero. If either is absent,
// the service must sleep its pauses whole.
struct HeartbeatCase {
  std::string name;
  bool withCallback;
  Duration every;
  bool beats;  // whether the heartbeat is expected at all
};

// The loop's pauses, cut for the heartbeat, must add up to the same passes
// as whole pauses: the runs come at the same times with or without it.
TEST(SchedulerLoopTest, HeartbeatComesThroughThePassDelayAndTheStartPause) {
  testing::ScopedTimeZone tz(kPlus3);
  const TimePoint start = LocalTime(2026, 3, 5, 2, 59, 50);
  const TimePoint until = LocalTime(2026, 3, 5, 3, 5, 0);
  // Every pass starts a run (one per minute), so the 30 s pass delay and the
  // 20 s start pause alternate.
  auto options = [](const Executor& job) { return MakeOptions({"0-59 * * * * full"}, {{"full", job}}, 20s); };

  std::vector<std::string> wholeRuns;
  std::vector<Duration> wholeSleeps;
  {
    LoopHarness h(start);
    h.Start(options(h.Job(true)));
    h.RunUntil(until);
    h.Stop();
    wholeRuns = h.RunTimes();
    wholeSleeps = h.clock().Sleeps();
  }
  // Guards the comparisons below against a baseline with hardly any runs.
  ASSERT_GE(wholeRuns.size(), 5u);

  const HeartbeatCase cases[] = {
      {"interval that divides neither pause", true, 7s, true},
      {"interval of the pass delay", true, 30s, true},
      {"interval longer than any pause", true, 45s, true},
      {"no interval: no heartbeat, whole pauses", true, 0s, false},
      {"no callback: whole pauses", false, 7s, false},
  };
  // With 45 s neither pause is as long as the interval, but the two together are, so waiting for a
  // full interval inside one pause would not give beats often enough.
  for (const HeartbeatCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopHarness h(start);
    std::mutex mu;
    std::vector<TimePoint> beats;
    Options o = options(h.Job(true));
    if (c.withCallback) {
      o.heartbeat = [&] {
        // The callback may run on another thread than the test, which copies the list below.
        std::lock_guard lock(mu);
        beats.push_back(h.clock().Now());
      };
    }
    o.heartbeat_every = c.every;
    h.Start(std::move(o));
    h.RunUntil(until);
    std::vector<TimePoint> seen;
    {
      // Copied before Stop, so that the last beat is measured against `until` and beats during
      // shutdown cannot blur it.
      std::lock_guard lock(mu);
      seen = beats;
    }
    h.Stop();

    EXPECT_EQ(h.RunTimes(), wholeRuns);
    if (!c.beats) {
      EXPECT_THAT(seen, IsEmpty());
      // Equal sleeps show that the pauses were not cut, which equal run times alone would not.
      EXPECT_EQ(h.clock().Sleeps(), wholeSleeps);
      continue;
    }
    ASSERT_FALSE(seen.empty());
    // The first beat comes before the first sleep, while the clock still shows the start time.
    EXPECT_EQ(seen.front(), start);
    for (std::size_t i = 1; i < seen.size(); ++i) {
      EXPECT_LE(seen[i] - seen[i - 1], c.every) << "after the beat at " << testing::LocalText(seen[i - 1]);
    }
    // Parked in a slice that ends past `until`: the last beat came within
    // one interval before it.
    EXPECT_LE(until - seen.back(), c.every);
    for (Duration d : h.clock().Sleeps()) EXPECT_LE(d, c.every);
  }
}

struct DaylightCase {
  std::string name;
  bool succeeds;
  TimePoint (*start)();
  TimePoint (*until)();
  // In UTC, because local text cannot tell the first 02:30 of the repeated hour from the second.
  std::vector<std::string> expectedUTC;
};

// From 23:50 UTC the passes come every 30 s and reach 00:30:00. A success there also covers the
// second 02:30 an hour later. A failure runs again at 00:30:31; the pass at 00:31:02 misses, and
// idle passes then reach 01:30:02 and, 31 s after that run, 01:30:33. In March the next 02:30 is
// on the 30th, in summer time, hence 00:30 UTC.
TEST(SchedulerLoopTest, DaylightSavingChanges) {
  testing::ScopedTimeZone tz(testing::kCentralEurope);
  // 2026-10-25: 03:00 summer time (01:00 UTC) goes back to 02:00 winter time,
  // so 02:30 comes at 00:30 and again at 01:30 UTC. 2026-03-29: 02:00 winter
  // time (01:00 UTC) jumps to 03:00, so there is no 02:30 that day.
  const DaylightCase cases[] = {
      {"repeated hour, success: one run", true, [] { return UTCTime(2026, 10, 24, 23, 50); },
       [] { return UTCTime(2026, 10, 25, 3, 0); }, {"2026-10-25 00:30:00"}},
      {"repeated hour, failure: both passes through 02:30 run", false,
       [] { return UTCTime(2026, 10, 24, 23, 50); }, [] { return UTCTime(2026, 10, 25, 3, 0); },
       {"2026-10-25 00:30:00", "2026-10-25 00:30:31", "2026-10-25 01:30:02", "2026-10-25 01:30:33"}},
      {"skipped hour: no run that day", true, [] { return UTCTime(2026, 3, 28, 23, 50); },
       [] { return UTCTime(2026, 3, 30, 2, 0); }, {"2026-03-30 00:30:00"}},
  };
  for (const DaylightCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept as time points, since the stamps of h.Job come back only as local text. The list and
    // its mutex are declared before h so that they outlive the service.
    std::vector<TimePoint> runs;
    std::mutex mu;
    LoopHarness h(c.start());
    Executor job = [&, ok = c.succeeds] {
      std::lock_guard lock(mu);
      runs.push_back(h.clock().Now());
      return ok;
    };
    h.Start(MakeOptions({"30 2 * * * full"}, {{"full", job}}, 1s));
    h.RunUntil(c.until());
    h.Stop();
    std::vector<std::string> utc;
    {
      // Only the rendering uses UTC; the scope ends before the next case needs the European rules
      // again.
      testing::ScopedTimeZone utcZone("UTC0");
      for (TimePoint t : runs) utc.push_back(testing::LocalText(t));
    }
    EXPECT_EQ(utc, c.expectedUTC);
  }
}

}  // namespace
}  // namespace krel::scheduler
