/*
 * Checks when a schedule is due and how it avoids running twice for the same time. An expression
 * is parsed and asked about a fixed wall time; the answer is a stamp of the matched time, or
 * nothing when it is not due. The caller must store that stamp with setStamp, because the next
 * call compares against it.
 */
#include "scheduler/schedule.h"

#include <gtest/gtest.h>

#include "scheduler/parser.h"

namespace krel::scheduler {
namespace {

constexpr std::nullopt_t kAbsent = std::nullopt;

// Thursday 2026-03-05 03:07.
constexpr WallTime kNow{.min = 7, .hour = 3, .day = 5, .mon = 3, .dow = 4, .year = 2026};

struct StampCase {
  std::string expression;
  // std::nullopt for the whole value means not due; kAbsent inside a Stamp means that one field is
  // left out.
  std::optional<Stamp> expected;
};

// The date is filled in even where the expression has stars, while minute and weekday appear only
// if given. A given minute also brings in the hour: "7 * * * *" at 03:07 yields hour 3, so 04:07
// would yield a different stamp.
TEST(TimeHasComeTest, StampHoldsTheFieldsGivenAndTheDate) {
  const StampCase cases[] = {
      {"7 3 * * * full", Stamp{7, 3, 5, 3, kAbsent, 2026}},
      {"7 * * * * full", Stamp{7, 3, 5, 3, kAbsent, 2026}},
      {"7 * * * 4 full", Stamp{7, 3, 5, 3, 4, 2026}},
      {"* 3 * * * full", Stamp{kAbsent, 3, 5, 3, kAbsent, 2026}},
      {"* 3 * * 4 full", Stamp{kAbsent, 3, 5, 3, 4, 2026}},
      {"* * 5 * * full", Stamp{kAbsent, kAbsent, 5, 3, kAbsent, 2026}},
      {"* * * 3 * full", Stamp{kAbsent, kAbsent, 5, 3, kAbsent, 2026}},
      {"* * * * 4 full", Stamp{kAbsent, kAbsent, 5, 3, 4, 2026}},
      // Every given field must match, day of month and weekday alike.
      {"8 3 * * * full", std::nullopt},
      {"7 4 * * * full", std::nullopt},
      {"7 3 6 * * full", std::nullopt},
      {"7 3 * 4 * full", std::nullopt},
      {"7 3 5 * 5 full", std::nullopt},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.expression);
    auto s = parseSchedule(c.expression);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->timeHasCome(kNow), c.expected);
  }
}

TEST(TimeHasComeTest, NotDueAgainWithTheSameStamp) {
  auto s = parseSchedule("* 3 * * * full");
  ASSERT_TRUE(s.has_value());
  auto first = s->timeHasCome(kNow);
  ASSERT_TRUE(first.has_value());
  s->setStamp(*first);

  WallTime laterInHour = kNow;
  // The expression gives no minute, so 03:59 yields the same stamp as 03:07 and the hour counts as
  // done.
  laterInHour.min = 59;
  EXPECT_FALSE(s->timeHasCome(laterInHour).has_value());
  WallTime nextDay = kNow;
  nextDay.day = 6;
  nextDay.dow = 5;
  EXPECT_TRUE(s->timeHasCome(nextDay).has_value());
  WallTime nextYear = kNow;
  // Only the year differs here; without it in the stamp, a yearly date would be due once and never
  // again.
  nextYear.year = 2027;
  EXPECT_TRUE(s->timeHasCome(nextYear).has_value());
}

TEST(StampTest, EqualNeedsBothStamps) {
  Stamp a{kAbsent, 3, 5, 3, kAbsent, 2026};
  Stamp withMinute = a;
  withMinute.min = 0;
  EXPECT_TRUE(equal(a, a));
  EXPECT_FALSE(equal(a, withMinute));  // absent is not zero
  EXPECT_FALSE(equal(a, std::nullopt));
  EXPECT_FALSE(equal(std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace krel::scheduler
