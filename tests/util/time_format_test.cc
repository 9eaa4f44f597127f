#include "util/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace krel::util {
namespace {

// Sets the zone for one scope. TZ is process-wide, and tzset must follow each change so the C
// library rereads it.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    ::unsetenv("TZ");
    ::tzset();
  }
};

TEST(TimeFormatTest, OffsetsAndFractions) {
  using namespace std::chrono;
  // 2026-03-05T11:07:09Z
  const system_clock::time_point t = sys_days{year{2026} / 3 / 5} + 11h + 7min + 9s;
  struct Case {
    const char* tz;
    system_clock::time_point t;
    std::string whole;
    std::string nano;
  };
  // POSIX TZ offsets count westward, so "<+03>-3" is three hours ahead of UTC and 11:07:09 becomes
  // 14:07:09. Trailing zeros of a fraction are dropped: 250ms gives .25. The 1969 case is half a
  // second before the epoch and must round down to 23:59:59, not up to 1970.
  const Case cases[] = {
      {"<+03>-3", t, "2026-03-05T14:07:09+03:00", "2026-03-05T14:07:09+03:00"},
      {"UTC0", t + 250ms, "2026-03-05T11:07:09Z", "2026-03-05T11:07:09.25Z"},
      {"<-0530>5:30", t + 1ns, "2026-03-05T05:37:09-05:30", "2026-03-05T05:37:09.000000001-05:30"},
      {"UTC0", sys_days{year{1969} / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z",
       "1969-12-31T23:59:59.5Z"},
  };
  for (const Case& c : cases) {
    ZoneGuard zone(c.tz);
    EXPECT_EQ(FormatRFC3339(c.t), c.whole) << c.tz;
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.nano) << c.tz;
  }
}

}  // namespace
}  // namespace krel::util

namespace krel::util {
namespace {

TEST(ZonedTimeTest, ZeroValueAndRoundTrips) {
  EXPECT_EQ(FormatRFC3339Nano(ZonedTime{}), "0001-01-01T00:00:00Z");
  EXPECT_TRUE(ZonedTime{}.IsZero());

  for (const char* text : {"2026-03-05T14:07:09+03:00", "2026-03-05T14:07:09.123456789-05:30",
                           "0001-01-01T00:00:00Z", "2024-02-29T23:59:59.5Z", "1969-12-31T23:59:59.000000001Z"}) {
    auto t = ParseRFC3339(text);
    ASSERT_TRUE(t) << text << ": " << t.error().Message();
    EXPECT_EQ(FormatRFC3339Nano(*t), text);
  }
  auto t = ParseRFC3339("2026-03-05T14:07:09+03:00");
  // unix_seconds is the UTC instant, 11:07:09Z, with the three hours already taken off; the offset
  // is kept beside it.
  EXPECT_EQ(t->unix_seconds, 1772708829);
  EXPECT_EQ(t->offset_seconds, 3 * 3600);
}

TEST(ZonedTimeTest, MalformedTextIsRefused) {
  // Nine fraction digits parse in the test above; ten are refused here, as is a bare dot.
  for (const char* text : {"", "2026-03-05", "2026-03-05 14:07:09Z", "2026-13-05T14:07:09Z",
                           "2026-03-05T14:07:09", "2026-03-05T14:07:09.Z", "2026-03-05T14:07:09.1234567890Z",
                           "2026-03-05T14:07:09+0300", "2026-03-05T14:07:09Zjunk", "2026-03-05T24:00:00Z"}) {
    EXPECT_FALSE(ParseRFC3339(text)) << text;
  }
}

// Every month has its own last day, and February's depends on the year:
// a date past it names no day at all rather than one of the next month.
TEST(ZonedTimeTest, OnlyDaysTheMonthHasAreTaken) {
  const struct {
    const char* date;
    bool exists;
  } cases[] = {
      {"2026-01-31", true},  {"2026-01-32", false}, {"2026-02-28", true},  {"2026-02-29", false},
      {"2026-02-30", false}, {"2026-03-31", true},  {"2026-04-30", true},  {"2026-04-31", false},
      {"2026-06-31", false}, {"2026-09-31", false}, {"2026-11-31", false}, {"2026-12-31", true},
      {"2024-02-29", true},  {"2024-02-30", false}, {"2000-02-29", true},  {"1900-02-29", false},
      {"2100-02-29", false}, {"2026-00-10", false}, {"2026-02-00", false}, {"2026--1-10", false},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(c.date) + "T12:00:00Z";
    const auto t = ParseRFC3339(text);
    EXPECT_EQ(t.has_value(), c.exists) << text;
    if (t) {
      EXPECT_EQ(FormatRFC3339Nano(*t), text);
    }
  }
}

}  // namespace
}  // namespace krel::util
