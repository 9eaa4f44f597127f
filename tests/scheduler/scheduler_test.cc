/*
 * Covers the two ends of the scheduler service's life: a start that is refused and a stop through
 * the context. Service::Start checks the pool and the schedules and hands back either an error or
 * a service. A started service runs until its root context ends, and Wait then returns with
 * nothing running.
 */
#include "scheduler/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "logger/settings.h"
#include "scheduler/loop_harness.h"
#include "support/log_capture.h"

namespace krel::scheduler {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

Executor Succeeds() {
  return [] { return true; };
}

struct NewErrorCase {
  std::string name;
  std::vector<std::string> schedules;
  std::map<std::string, Executor> pool;
  // MatchesRegex compares the whole string, so brackets are escaped and a variable tail needs
  // ".*".
  std::string message;  // a regular expression
  std::string logged;   // the error line, if one is expected
};

// The bad expression comes second, after a valid one: a single bad schedule refuses the whole set.
// The first case breaks both rules at once, so its message shows which check comes first.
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
    // A new capture for each case, so that lines logged by an earlier case are not counted in this
    // one.
    testing::LogCapture logs;
    logger::SetHideTime(true);
    auto s = Service::Start(base::Background(), MakeOptions(c.schedules, c.pool));
    ASSERT_FALSE(s.has_value());
    EXPECT_THAT(s.error().Message(), MatchesRegex(c.message));
    // An empty pattern demands that nothing at all is logged; otherwise exactly one line is
    // allowed.
    if (c.logged.empty()) {
      EXPECT_THAT(logs.Lines(), IsEmpty());
    } else {
      EXPECT_THAT(logs.Lines(), ElementsAre(MatchesRegex(c.logged)));
    }
  }
}

TEST(SchedulerServiceTest, WaitReturnsWhenTheRootContextEnds) {
  auto [root, cancel] = base::WithCancel(base::Background());
  Options o = MakeOptions({"0 3 * * * full"}, {{"full", Succeeds()}});
  auto s = Service::Start(root, o);
  ASSERT_TRUE(s.has_value());
  // Cancelled before Wait, which blocks this thread: nothing else here would end the service, and
  // a fault would show as a hang.
  cancel();
  (*s)->Wait();
  EXPECT_EQ((*s)->Running(), 0u);
}

}  // namespace
}  // namespace krel::scheduler
