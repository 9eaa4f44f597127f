#include "util/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace krel::util {
namespace {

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
