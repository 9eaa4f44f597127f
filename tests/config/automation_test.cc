/*
 * Checks how General::ResolveAutomation turns the configured schedule lines into a trimmed list,
 * or into one error text that covers all bad lines. The parameterised cases set the lines directly
 * on a General, so no YAML is involved. The last test starts from configuration text instead, to
 * show that the key reaches the same check.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/general.h"
#include "config_text.h"

namespace krel::config {
namespace {

// An empty want_error means the lines must be accepted and give `want`; otherwise `want` is not
// looked at. The name becomes part of the gtest test name, so it must be unique and free of
// spaces.
struct ScheduleCase {
  const char* name;
  std::vector<std::string> schedule;
  std::string want_error;
  std::vector<std::string> want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class AutomationTest : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(AutomationTest, ChecksTheTaskAtTheEndOfEveryLine) {
  General g;
  g.automation.schedule = GetParam().schedule;
  base::Result<config::Automation> got = g.ResolveAutomation();
  if (!GetParam().want_error.empty()) {
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Message(), GetParam().want_error);
    return;
  }
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->schedules, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, AutomationTest,
    ::testing::Values(
        ScheduleCase{"NoEntries", {}, "launch schedule not specified", {}},
        ScheduleCase{"EmptyAndUnknownTaskCountedFromZero",
                     {"30 2 * * 1-5 full", "", "0 4 * * * daily"},
                     "automation.schedule[1] is empty; automation.schedule[2] has an invalid type sync. "
                     "Available: [full|incremental]",
                     {}},
        ScheduleCase{"TrimmedAndKeptInOrder",
                     {" 30 2 * * 1-5 incremental ", "\t0 4 * * * full\n"},
                     "",
                     {"30 2 * * 1-5 incremental", "0 4 * * * full"}},
        ScheduleCase{"TaskIsCaseSensitive",
                     {"30 2 * * 1-5 Full"},
                     "automation.schedule[0] has an invalid type sync. Available: [full|incremental]",
                     {}},
        ScheduleCase{"UnicodeBlankLineIsEmpty", {"\u00A0\u3000"}, "automation.schedule[0] is empty", {}},
        // Only the last characters are looked at; the scheduler checks the rest.
        ScheduleCase{"PlainSuffixTest", {"0 4 * * * nonfull"}, "", {"0 4 * * * nonfull"}}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

// The quotes in the YAML keep the trailing space, so it is ResolveAutomation that trims it.
TEST(AutomationFileTest, ScheduleReadFromTheConfigurationFile) {
  const General g = testing::ParseConfig("automation:\n  schedule: [\"0 3 * * * full \"]\n");
  base::Result<config::Automation> got = g.ResolveAutomation();
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_THAT(got->schedules, ::testing::ElementsAre("0 3 * * * full"));
}

}  // namespace
}  // namespace krel::config
