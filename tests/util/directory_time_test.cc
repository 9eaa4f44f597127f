/*
 * Checks the reading of directory timestamps in two text formats, generalized time and decimal
 * FILETIME, and of flag words and bit masks. Times from both formats come out as FILETIME ticks
 * and are compared with one reference instant, kY2K, shifted by whole or partial seconds. Text
 * that does not fit its format must give an empty optional.
 */
#include "util/directory_time.h"

#include <gtest/gtest.h>

#include "util/flag_bits.h"

namespace krel::util {
namespace {

// A tick is 100 nanoseconds, so ten million of them make a second.
constexpr FileTimeTicks kSecond = 10'000'000;
// 2000-01-01 00:00:00 UTC as a FILETIME.
constexpr FileTimeTicks kY2K = 125'911'584'000'000'000;

TEST(DirectoryTimeTest, GeneralizedTimeForms) {
  struct Case {
    const char* text;
    std::optional<FileTimeTicks> want;  // none: not a time
  };
  // The zone offset is subtracted: 01:00 at +01 and 23:30 the evening before at -0030 are both
  // midnight UTC. A fraction belongs to the last unit written, so .25 after the seconds is a
  // quarter second while ,5 after the hour is 30 minutes.
  const Case cases[] = {
      {"20000101000000Z", kY2K},
      {"2000010100Z", kY2K},                         // hours only
      {"200001010030Z", kY2K + 30 * 60 * kSecond},  // minutes, no seconds
      {"20000101000000.25Z", kY2K + kSecond / 4},
      {"2000010100,5Z", kY2K + 30 * 60 * kSecond},  // a fraction of the hour
      {"20000101010000+01", kY2K},
      {"19991231233000-0030", kY2K},
      {"20000229000000Z", kY2K + 59LL * 86400 * kSecond},  // a leap day
      {"19981231235960Z", kY2K - 365LL * 86400 * kSecond},  // a leap second reads as the next minute
      {"20000101000000", std::nullopt},                     // no zone
      {"20000101Z", std::nullopt},
      {"20001301000000Z", std::nullopt},
      {"19000229000000Z", std::nullopt},  // 1900 was no leap year
      {"20000101240000Z", std::nullopt},
      {"20000101000000.Z", std::nullopt},
      {"20000101000000Zjunk", std::nullopt},
      {"20000101000000+2400", std::nullopt},
      {"2000-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseDirectoryTime(DirectoryTimeFormat::kGeneralized, c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_FALSE(got->never);
    EXPECT_EQ(got->at, *c.want);
  }
}

TEST(DirectoryTimeTest, FileTimeAndItsNever) {
  // Zero and the largest signed 64-bit number both stand for "never"; one more than that largest
  // number is refused instead of wrapping.
  EXPECT_TRUE(ParseDirectoryTime(DirectoryTimeFormat::kFileTime, "0")->never);
  EXPECT_TRUE(ParseDirectoryTime(DirectoryTimeFormat::kFileTime, "9223372036854775807")->never);
  EXPECT_EQ(ParseDirectoryTime(DirectoryTimeFormat::kFileTime, "125911584000000000")->at, kY2K);
  for (const char* bad : {"-1", "9223372036854775808", "12e5", " 1", ""}) {
    EXPECT_FALSE(ParseDirectoryTime(DirectoryTimeFormat::kFileTime, bad)) << bad;
  }
  // 946684800 is the same instant in Unix seconds, which ties the clock conversion to the parsed
  // values.
  EXPECT_EQ(FileTimeOf(std::chrono::system_clock::from_time_t(946684800)), kY2K);
}

TEST(FlagBitsTest, SignedThirtyTwoBitValuesAndMasks) {
  EXPECT_EQ(ParseFlagBits("514"), 514u);
  // As a signed 32-bit number this is 0x80000002. The mask limits the check to those two bits, so
  // the upper half of the result is left open.
  EXPECT_EQ(ParseFlagBits("-2147483646").value() & 0x80000002u, 0x80000002u);
  EXPECT_EQ(ParseFlagBits("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", "+2", "0x2", "2 ", "-", "1e3"}) EXPECT_FALSE(ParseFlagBits(bad)) << bad;
  // A mask has to select something, so "0" is refused, and so is a negative number, which
  // ParseFlagBits takes.
  EXPECT_EQ(ParseBitMask("2"), 2u);
  for (const char* bad : {"0", "-2", "", "two"}) EXPECT_FALSE(ParseBitMask(bad)) << bad;
}

}  // namespace
}  // namespace krel::util
