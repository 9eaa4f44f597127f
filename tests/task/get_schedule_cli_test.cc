// get-schedule through the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "support/process.h"
#include "support/temp_dir.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A fixed zone in which it is now about noon, so that the next 03:00 is
// always tomorrow's, and the day of "tomorrow" in that zone.
struct NoonZone {
  std::string tz;
  // Dates as YYYY-MM-DD for the next day and the two after it.
  std::string tomorrow[3];
};

// At 09:20 UTC east is 3, the zone is "<+03>-3" and it is 12:20 there; at 23:20 UTC east is -11
// and the zone "<-11>11". The sign is turned round because the number in a POSIX TZ string counts
// hours west of UTC. Noon leaves some twelve hours until the date changes under a running test.
NoonZone MakeNoonZone() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  int east = 12 - utc.tm_hour;  // -11 to +12 hours
  NoonZone z;
  z.tz = east >= 0 ? fmt::format("<+{:02d}>-{}", east, east) : fmt::format("<-{:02d}>{}", -east, -east);
  for (int i = 0; i < 3; ++i) {
    // Adding the offset first makes gmtime_r give the zone's own date without touching this
    // process's TZ. A fixed zone has no clock changes, so a day is 86400 seconds.
    std::time_t day = now + east * 3600 + (i + 1) * 86400;
    std::tm d{};
    gmtime_r(&day, &d);
    z.tomorrow[i] = fmt::format("{:04d}-{:02d}-{:02d}", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
  }
  return z;
}

class GetScheduleCliTest : public ::testing::Test {
 protected:
  ProcessResult Run(const std::vector<std::string>& schedules, std::vector<std::string> flags = {}) {
    std::string yaml = "version: \"1\"\n";
    // With no schedules the whole automation section is left out, which is the "not specified"
    // case in Failures.
    if (!schedules.empty()) {
      yaml += "automation:\n  schedule:\n";
      for (const std::string& s : schedules) yaml += "    - \"" + s + "\"\n";
    }
    std::vector<std::string> args = {"get-schedule", "-config", dir_.Write("ad-connector.yml", yaml)};
    args.insert(args.end(), flags.begin(), flags.end());
    ProcessOptions options = ConnectorOptions();
    options.env["TZ"] = zone_.tz;
    return RunProcess(ConnectorBinary(), args, options);
  }

  // The forecast lines of standard output, without the log lines.
  static std::vector<std::string> ForecastLines(const std::string& out) {
    // Log lines begin with a bracket and not a digit, so they do not match.
    static const std::regex line(R"(\d+\. .*)");
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) {
      if (std::regex_match(l, line)) lines.push_back(l);
    }
    return lines;
  }

  TempDir dir_;
  // Worked out once per test, so that the zone given to the command and the expected dates come
  // from the same reading of the clock.
  NoonZone zone_ = MakeNoonZone();
};

TEST_F(GetScheduleCliTest, PrintsTheNextRunsInTheLocalZone) {
  ProcessResult r = Run({"0 3 * * * full", "30 3 * * * incremental"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const auto& d = zone_.tomorrow;
  // The two schedules are merged by time, and the list stops after five lines when no limit is
  // given, here with the third day's full run.
  EXPECT_THAT(ForecastLines(r.out), ElementsAre("1. " + d[0] + " 03:00 task:full",
                                                "2. " + d[0] + " 03:30 task:incremental",
                                                "3. " + d[1] + " 03:00 task:full",
                                                "4. " + d[1] + " 03:30 task:incremental",
                                                "5. " + d[2] + " 03:00 task:full"));
}

TEST_F(GetScheduleCliTest, LimitSaysHowMany) {
  ProcessResult r = Run({"0 3 * * * full"}, {"-limit", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(ForecastLines(r.out), ElementsAre("1. " + zone_.tomorrow[0] + " 03:00 task:full"));
}

TEST_F(GetScheduleCliTest, NothingDueWithinTheHorizonSucceedsSilently) {
  // The 31st of February does not exist, so the schedule is valid but has no run.
  ProcessResult r = Run({"0 0 31 2 * full"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_THAT(ForecastLines(r.out), IsEmpty());
  EXPECT_THAT(r.out, HasSubstr("[DEBU] getSchedule.GetFeature.NESTED: nothing found\n"));
}

TEST_F(GetScheduleCliTest, Failures) {
  struct Case {
    std::vector<std::string> schedules;
    std::vector<std::string> flags;
    std::string logged;
  };
  // 4294967296 is 2 to the power of 32, one more than a 32-bit unsigned number holds. The type is
  // matched by case, so "Full" is refused, and a weekday must be given as a number.
  const Case cases[] = {
      {{"0 3 * * * full"},
       {"-limit", "abc"},
       "[ERRO] GetFeatureSchedules.provider.GetFlagUintDefault: value of flag limit must be uint\n"},
      {{"0 3 * * * full"},
       {"-limit", "4294967296"},
       "[ERRO] GetFeatureSchedules.provider.GetFlagUintDefault: value of flag limit must be uint\n"},
      {{}, {}, "[ERRO] getSchedule.GetAutomation: launch schedule not specified\n"},
      {{"0 3 * * * Full"},
       {},
       "[ERRO] getSchedule.GetAutomation: automation.schedule[0] has an invalid type sync. Available: "
       "[full|incremental]\n"},
      {{"0 3 * * MON full"},
       {},
       "[ERRO] scheduler.parseSchedules: schedule contains invalid characters. Fact: [0 3 * * MON]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    ProcessResult r = Run(c.schedules, c.flags);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.out, HasSubstr(c.logged));
    EXPECT_THAT(ForecastLines(r.out), IsEmpty());
  }
}

}  // namespace
}  // namespace krel::task
