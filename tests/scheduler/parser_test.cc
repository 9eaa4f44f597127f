/*
 * Checks how schedule lines and task pools turn into parsed values or into exact error messages.
 * Two tables and a set of very long lines go through parseSchedule; shorter tests call the other
 * parts directly, for one field, for the five fields, for a list of lines and for the names of a
 * pool. A result is either a value or an error, so the tests check which one they hold before they
 * read it. Expected fields are built with small helpers, in which an absent set means no limit and
 * differs from a set of all values.
 */
#include "scheduler/parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <string_view>

namespace krel::scheduler {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Both ends are included: Range(0, 55, 5) gives the twelve values 0, 5, ..., 55. The step must be
// positive, or the loop would not end.
std::set<int> Range(int from, int to, int step = 1) {
  std::set<int> s;
  for (int v = from; v <= to; v += step) s.insert(v);
  return s;
}

// What "*" parses to: no set at all. A field written out in full, such as 0-59, parses to a set of
// 60 values instead and does not compare equal to this.
FieldSet Any() { return std::nullopt; }
FieldSet Of(std::set<int> s) { return s; }

struct ParsedCase {
  std::string line;
  FieldSet min, hour, day, mon, dow;
  std::string task;
};

// A step adds values to the field and does not thin it out: "5/15" keeps 5 and adds 0, 15, 30 and
// 45. In the month field, where counting starts at 1, "2/5" keeps 2 and adds 1, 6 and 11. With
// "10-20/30" the range stays whole, and only 0 and 30 join it.
TEST(ParseScheduleTest, ParsesTheFiveFieldsAndTheTaskName) {
  const ParsedCase cases[] = {
      {"0 3 * * * full", Of({0}), Of({3}), Any(), Any(), Any(), "full"},
      {"  30 2 * * 1-5 full\t", Of({30}), Of({2}), Any(), Any(), Of({1, 2, 3, 4, 5}), "full"},
      // A comma followed by blanks joins the field, not splits it.
      {"0 8, 20 * * * full", Of({0}), Of({8, 20}), Any(), Any(), Any(), "full"},
      {"0 8,\t 20 * * * full", Of({0}), Of({8, 20}), Any(), Any(), Any(), "full"},
      // The step counts from the field's minimum; the value before "/" stays.
      {"0/5 * * * * full", Of(Range(0, 55, 5)), Any(), Any(), Any(), Any(), "full"},
      {"5/15 * * * * full", Of({0, 5, 15, 30, 45}), Any(), Any(), Any(), Any(), "full"},
      {"10-20/30 * * * * full", Of([] { auto s = Range(10, 20); s.insert(0); s.insert(30); return s; }()),
       Any(), Any(), Any(), Any(), "full"},
      {"0 0 1/10 * * full", Of({0}), Of({0}), Of({1, 11, 21, 31}), Any(), Any(), "full"},
      {"0 0 * 2/5 * full", Of({0}), Of({0}), Any(), Of({1, 2, 6, 11}), Any(), "full"},
      {"1,5-7,30 * * * * full", Of({1, 5, 6, 7, 30}), Any(), Any(), Any(), Any(), "full"},
      // A trailing "-" runs to the field's maximum.
      {"50- * * * * full", Of(Range(50, 59)), Any(), Any(), Any(), Any(), "full"},
      {"* * * * 5- full", Any(), Any(), Any(), Any(), Of({5, 6}), "full"},
      {"* 22- 31 12 0,6 full", Any(), Of({22, 23}), Of({31}), Of({12}), Of({0, 6}), "full"},
      {"0-59 0-23 1-31 1-12 0-6 full", Of(Range(0, 59)), Of(Range(0, 23)), Of(Range(1, 31)), Of(Range(1, 12)),
       Of(Range(0, 6)), "full"},
      {"5-5 * * * * full", Of({5}), Any(), Any(), Any(), Any(), "full"},
      // The task name is taken as written.
      {"0 3 * * * Full", Of({0}), Of({3}), Any(), Any(), Any(), "Full"},
      {"0 3 * * * any-name_1", Of({0}), Of({3}), Any(), Any(), Any(), "any-name_1"},
      // Fields may be separated by any white space, Unicode included.
      {"0\t3 * *\xC2\xA0* full", Of({0}), Of({3}), Any(), Any(), Any(), "full"},
  };
  for (const ParsedCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto s = parseSchedule(c.line);
    // Fatal, because the lines below read the value.
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    EXPECT_EQ(s->timesheet.min, c.min);
    EXPECT_EQ(s->timesheet.hour, c.hour);
    EXPECT_EQ(s->timesheet.day, c.day);
    EXPECT_EQ(s->timesheet.mon, c.mon);
    EXPECT_EQ(s->timesheet.dow, c.dow);
    EXPECT_EQ(s->task_name, c.task);
    // A newly parsed schedule is not in use and carries no stamp of an earlier run.
    EXPECT_FALSE(s->use.load());
    EXPECT_FALSE(s->stamp().has_value());
  }
}

// A line that must be refused, with the whole text of its error. Many of the messages quote the
// line, the field or the number that broke the rule.
struct ErrorCase {
  std::string line;
  std::string message;
};

TEST(ParseScheduleTest, RefusesBadExpressionsWithTheirMessage) {
  // Shared by the errors for a wrong number of parts. More than six parts are refused as well as
  // fewer, and the line is quoted without its outer blanks.
  const std::string fields6 = "must contain min 6 values separated by space, like cron: * * * * * task_name. Fact: ";
  const ErrorCase cases[] = {
      {"* * * * * full", "schedule is empty"},
      {"0 3 * * * full now", fields6 + "[0 3 * * * full now]"},
      {"0 3 * * *", fields6 + "[0 3 * * *]"},
      {"", fields6 + "[]"},
      // Quoted after the comma-blank joining.
      {" 0 8, 20 * * ", fields6 + "[0 8,20 * *]"},
      {"0 24 * * * full", "schedule exceeds the maximum value. Shedule: [24]: max=[23], actual=[24]"},
      {"60 * * * * full", "schedule exceeds the maximum value. Shedule: [60]: max=[59], actual=[60]"},
      {"0 3 0 * * full", "schedule exceeds the minimum value. Shedule: [0]: min=[1], actual=[0]"},
      {"0 3 * 13 * full", "schedule exceeds the maximum value. Shedule: [13]: max=[12], actual=[13]"},
      {"0 3 * 0 * full", "schedule exceeds the minimum value. Shedule: [0]: min=[1], actual=[0]"},
      {"0 3 * * 7 full", "schedule exceeds the maximum value. Shedule: [7]: max=[6], actual=[7]"},
      // Step widths are bounded like any number.
      {"0/60 * * * * full", "schedule exceeds the maximum value. Shedule: [0/60]: max=[59], actual=[60]"},
      {"*/5 * * * * full", "invalid value. Unknown symbol: [*/5], el=[5]"},
      {"0/0 * * * * full", "combination /0 is not allowed. [0/0]"},
      // In fields whose minimum is 1 a zero step is out of bounds first.
      {"0 0 1/0 * * full", "schedule exceeds the minimum value. Shedule: [1/0]: min=[1], actual=[0]"},
      {"0 0 * 1/0 * full", "schedule exceeds the minimum value. Shedule: [1/0]: min=[1], actual=[0]"},
      {"5-1 * * * * full", "invalid value. In a range, the first value is greater than the second: [5-1]"},
      {"-5 * * * * full", "invalid value. No range start: [-5]"},
      {"1-5-9 * * * * full", "invalid value. No range start: [1-5-9]"},
      // The blank after a trailing comma goes too, so the line has five fields.
      {"1, * * * * full", fields6 + "[1,* * * * full]"},
      {"1,,2 * * * * full", "invalid value. Unknown symbol: [1,,2], el=[2]"},
      {"5,* * * * * full", "invalid value. Not enough data. Schedules [5,*]"},
      {"*,5 * * * * full", "invalid value. Unknown symbol: [*,5], el=[5]"},
      {"5/ * * * * full", "invalid value. Not enough data. Schedules [5/]"},
      {"- * * * * full", "invalid value. Not enough data. Schedules [-]"},
      {"1-5- * * * * full", "invalid value. Not enough data. Schedules [1-5-]"},
      {"** * * * * full", "invalid value. Not enough data. Schedules [**]"},
      // A digit run too long for a 64-bit integer is no number at all.
      {"99999999999999999999 * * * * full", "invalid value. Not enough data. Schedules [99999999999999999999]"},
      {"1-99999999999999999999 * * * * full",
       "invalid value. Not enough data. Schedules [1-99999999999999999999]"},
      {"9223372036854775807 * * * * full",
       "schedule exceeds the maximum value. Shedule: [9223372036854775807]: max=[59], actual=[9223372036854775807]"},
      {"0 3 * * MON full", "schedule contains invalid characters. Fact: [0 3 * * MON]"},
      {"0 3 * JAN * full", "schedule contains invalid characters. Fact: [0 3 * JAN *]"},
      {"0 3 * * \xD9\xA3 full", "schedule contains invalid characters. Fact: [0 3 * * \xD9\xA3]"},
  };
  // The two kinds of huge number fail differently: 9223372036854775807 still fits a signed 64-bit
  // integer and breaks the maximum of 59, while the longer row of nines does not fit and counts as
  // missing data.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.line);
    auto s = parseSchedule(c.line);
    ASSERT_FALSE(s.has_value());
    // Compared as a whole, so a change of wording in the parser has to be made here too.
    EXPECT_EQ(s.error().Message(), c.message);
  }
}

// Lines far longer than anyone writes by hand still end in a result or in the
// expression's own error: the reading takes no stack per character.
TEST(ParseScheduleTest, LongLinesEndInAResultOrTheirError) {
  // The lines below all reach this length: "1," taken 15000 times and "1, " taken 10000 times both
  // come to 30000 characters.
  constexpr std::size_t kLong = 30000;
  auto repeat = [](std::string_view unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
  };
  const std::string digits(kLong, '1');
  // Reads as 7: leading zeros do not make a number overflow, whereas the equally long run of ones
  // above does.
  const std::string zeros = std::string(kLong, '0') + "7";
  const std::string commas = repeat("1,", kLong / 2) + "2";
  const std::string spaced = repeat("1, ", kLong / 3) + "2";
  const std::string joined = repeat("1,", kLong / 3) + "2";  // `spaced` once the blanks are gone
  // A repeated step adds the same values again, so the result is that of a single "0/5".
  const std::string steps = "0" + repeat("/5", kLong / 2);
  const std::string dashes(kLong, '-');
  const std::string letters(kLong, 'x');
  // The blanks and the tab go with the comma before them, which leaves "1,2".
  const std::string blanks = "1," + std::string(kLong, ' ') + "\t2";
  // Gives 15001 parts where six are allowed, and the message has to quote them all.
  const std::string fields = repeat("0 ", kLong / 2) + "full";

  struct LongCase {
    std::string name;
    std::string line;
    // FieldSet is itself optional, so there are two kinds of absence: an empty outer value means
    // refusal, while a present one without a set would mean "*".
    std::optional<FieldSet> min;  // absent: the line is refused with `message`
    std::string message;
  };
  // In the out-of-bounds list the appended "00" turns the last 2 into 200, past the maximum of 59,
  // and the message quotes the field as it stands without its blanks.
  const LongCase cases[] = {
      {"a digit run too long for a number", digits + " * * * * full", std::nullopt,
       "invalid value. Not enough data. Schedules [" + digits + "]"},
      {"a number with a long run of leading zeros", zeros + " * * * * full", Of({7}), ""},
      {"a long list", commas + " * * * * full", Of({1, 2}), ""},
      {"a long list with blanks after its commas", spaced + " * * * * full", Of({1, 2}), ""},
      {"a long list with blanks after its commas, out of bounds", spaced + "00 * * * * full", std::nullopt,
       "schedule exceeds the maximum value. Shedule: [" + joined + "00]: max=[59], actual=[200]"},
      {"a long run of steps", steps + " * * * * full", Of(Range(0, 55, 5)), ""},
      {"a long run of dashes", dashes + " * * * * full", std::nullopt,
       "invalid value. Not enough data. Schedules [" + dashes + "]"},
      {"a long run of dashes between numbers", "1" + dashes + "2 * * * * full", std::nullopt,
       "invalid value. Unknown symbol: [1" + dashes + "2], el=[2]"},
      {"a long run of letters", letters + " * * * * full", std::nullopt,
       "schedule contains invalid characters. Fact: [" + letters + " * * * *]"},
      {"a long run of blanks after a comma", blanks + " * * * * full", Of({1, 2}), ""},
      {"a long line of fields", fields, std::nullopt,
       "must contain min 6 values separated by space, like cron: * * * * * task_name. Fact: [" + fields + "]"},
  };
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure that a change to the strings above cannot quietly turn a case into a short line.
    ASSERT_GE(c.line.size(), kLong);
    auto s = parseSchedule(c.line);
    if (!c.min) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().Message(), c.message);
      continue;
    }
    // The message may quote a line of 30000 characters, so it is cut to keep a failure readable.
    ASSERT_TRUE(s.has_value()) << s.error().Message().substr(0, 200);
    EXPECT_EQ(s->timesheet.min, *c.min);
    EXPECT_EQ(s->timesheet.hour, Any());
    EXPECT_EQ(s->task_name, "full");
  }
}

// The result has two layers: the outer one tells success from error, and for "*" the success holds
// no set, so both are checked. In a whole line a blank after the comma would pull in the next
// field; called directly, the parser sees the bare "1," and refuses it.
TEST(ScheduleItemParserTest, StarIsAnyAndEveryOtherFieldHasValues) {
  auto any = scheduleItemParser("*", 0, 59);
  ASSERT_TRUE(any.has_value());
  EXPECT_FALSE(any->has_value());

  auto one = scheduleItemParser("1,", 0, 59);
  ASSERT_FALSE(one.has_value());
  EXPECT_EQ(one.error().Message(), "invalid value. Not enough data. Schedules [1,]");
}

// Takes the fields without a task name. Four fields give the same message as a whole line that is
// too short, and its count of six includes the name.
TEST(ScheduleParserTest, NeedsFiveFields) {
  auto ts = scheduleParser("0 3 * *");
  ASSERT_FALSE(ts.has_value());
  EXPECT_EQ(ts.error().Message(),
            "must contain min 6 values separated by space, like cron: * * * * * task_name. Fact: [0 3 * *]");
}

TEST(ParseSchedulesTest, KeepsOrderAndStopsAtTheFirstBadLine) {
  auto list = parseSchedules({"0 3 * * * full", "30 4 * * * incremental"});
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].task_name, "full");
  EXPECT_EQ((*list)[1].task_name, "incremental");
  EXPECT_EQ((*list)[1].timesheet.min, Of({30}));

  // Two of these lines are bad. The error is that of hour 25 and not the "schedule is empty" of
  // the third line, so parsing ends at the first bad one, and the good line before it is not
  // returned.
  auto bad = parseSchedules({"0 3 * * * full", "0 25 * * * full", "* * * * * full"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "schedule exceeds the maximum value. Shedule: [25]: max=[23], actual=[25]");

  // No schedules at all make a valid, empty list and not an error.
  auto none = parseSchedules({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

// Pool names are lower-cased, while the task name in a schedule stays as written, so a schedule
// has to use the lower-case form to find its task.
TEST(ConvToTaskNamesTest, TrimsAndLowerCasesNames) {
  Executor job = [] { return true; };
  // The cleaning goes beyond ASCII: the no-break space is trimmed, and É becomes é.
  auto pool = convToTaskNames({{" Full ", job}, {"incremental", job}, {"\u00A0\u00C9T\u00C9", job}});
  ASSERT_TRUE(pool.has_value());
  std::vector<std::string> names;
  for (const auto& [name, fn] : *pool) names.push_back(name);
  // ElementsAre checks the order too; in byte order é comes after the ASCII names.
  EXPECT_THAT(names, ElementsAre("full", "incremental", "\u00E9t\u00E9"));
}

TEST(ConvToTaskNamesTest, RefusesEmptyNamesAndMissingJobs) {
  Executor job = [] { return true; };
  // A name made only of white space is empty once trimmed, and one such name refuses the whole
  // pool.
  auto empty = convToTaskNames({{" \t", job}, {"full", job}});
  ASSERT_FALSE(empty.has_value());
  // The message lists the whole pool with an address for each job. Addresses can differ from one
  // execution to the next, so a pattern takes their place.
  EXPECT_THAT(empty.error().Message(), MatchesRegex("empty name of task: `map\\[ \t:0x[0-9a-f]+ full:0x[0-9a-f]+\\]`"));

  auto nil = convToTaskNames({{" Full ", Executor()}});
  ASSERT_FALSE(nil.has_value());
  // The name is quoted as the caller gave it, with its blanks and capital, so that it can be found
  // in the caller's pool.
  EXPECT_EQ(nil.error().Message(), "arg taskPool contains nil. Task name [ Full ]");
}

}  // namespace
}  // namespace krel::scheduler
