/*
 * Checks the scheduler's pass period twice: first the parser on plain text, then the same rules
 * through the environment variable. A result is one of three things: a duration, an empty optional
 * when nothing was set, or an error that quotes the refused text. Both tests build the expected
 * error from one shared template.
 */
#include "task/pass_period.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace krel::task {
namespace {

using namespace std::chrono_literals;

// The placeholder takes the refused text unchanged. The template is passed as a pointer, so
// formatting needs fmt::runtime.
constexpr const char* kRefusal =
    "invalid value of environment variable KREL_SCHEDULER_PASS_PERIOD_MS={}. Can be a whole number of "
    "milliseconds from 1 to 86400000";

TEST(PassPeriodTest, WholeMillisecondsWithinADay) {
  struct Case {
    std::string text;
    std::optional<scheduler::Duration> period;  // none with no error: the scheduler's own
    bool refused;
  };
  // Both bounds are included: 86400000 is 24 * 60 * 60 * 1000, and one more is refused. The
  // twenty-digit number does not fit in 64 bits, so overflow must be refused, not wrapped.
  const Case cases[] = {
      {"", std::nullopt, false},
      {"1", 1ms, false},
      {"1000", 1s, false},
      {"86400000", 24h, false},
      {"0", std::nullopt, true},
      {"-5", std::nullopt, true},
      {"86400001", std::nullopt, true},
      {"99999999999999999999", std::nullopt, true},
      {"1.5", std::nullopt, true},
      {"1000ms", std::nullopt, true},
      {" 1000", std::nullopt, true},
      {"+1000", std::nullopt, true},
      {"abc", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    auto period = parsePassPeriod(c.text);
    if (c.refused) {
      ASSERT_FALSE(period.has_value());
      EXPECT_EQ(period.error().Message(), fmt::format(fmt::runtime(kRefusal), c.text));
    } else {
      ASSERT_TRUE(period.has_value()) << period.error().Message();
      EXPECT_EQ(*period, c.period);
    }
  }
}

std::map<std::string, std::optional<std::string>> Env(std::optional<std::string> value) {
  return {{kPassPeriodEnv, std::move(value)}};
}

TEST(PassPeriodTest, ReadFromTheEnvironment) {
  {
    // Each setting has its own block, so it ends before the next begins.
    testing::ScopedEnv env(Env(std::nullopt));
    auto unset = passPeriodFromEnv();
    ASSERT_TRUE(unset.has_value());
    EXPECT_EQ(*unset, std::nullopt);
  }
  {
    testing::ScopedEnv env(Env("250"));
    auto set = passPeriodFromEnv();
    ASSERT_TRUE(set.has_value());
    EXPECT_EQ(*set, std::optional<scheduler::Duration>(250ms));
  }
  {
    testing::ScopedEnv env(Env("soon"));
    auto bad = passPeriodFromEnv();
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Message(), fmt::format(fmt::runtime(kRefusal), "soon"));
  }
}

}  // namespace
}  // namespace krel::task
