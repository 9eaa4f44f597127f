#include "logger/settings.h"

#include <gtest/gtest.h>

#include <string>

namespace krel::logger {
namespace {

TEST(ParseLevelTest, OneOptionalSignThenDecimalDigits) {
  struct Case {
    std::string text;
    std::expected<Level, LevelTextError> want;
  };
  const auto notInteger = std::unexpected(LevelTextError::kNotAnInteger);
  const auto outOfRange = std::unexpected(LevelTextError::kOutOfRange);
  const Case cases[] = {
      {"-1", kDebug},
      {"0", kInfo},
      {"1", kError},
      {"+1", kError},
      {"+0", kInfo},
      {"-0", kInfo},
      {"001", kError},
      {"2", outOfRange},
      {"-2", outOfRange},
      {"+2", outOfRange},
      {"127", outOfRange},
      {"9223372036854775807", outOfRange},
      // Two signs make no integer, in either order.
      {"+-1", notInteger},
      {"-+1", notInteger},
      {"++1", notInteger},
      {"--1", notInteger},
      {"+-0", notInteger},
      {"", notInteger},
      {"+", notInteger},
      {"-", notInteger},
      {" 1", notInteger},
      {"1 ", notInteger},
      {"1.0", notInteger},
      {"0x1", notInteger},
      {"abc", notInteger},
      {"99999999999999999999", notInteger},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseLevel(c.text), c.want) << "[" << c.text << "]";
  }
}

}  // namespace
}  // namespace krel::logger
