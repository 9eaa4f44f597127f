/*
 * Checks how level text becomes a level or one of two errors, and how a device:inode value is
 * matched against a stream. Both are tables of plain calls. The last test drives the logger's
 * shared state from the environment to a closed log file, so it resets that state before and
 * after.
 */
#include "logger/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "logger/parameterized.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/read_file.h"

namespace krel::logger {
namespace {

TEST(ParseLevelTest, OneOptionalSignThenDecimalDigits) {
  struct Case {
    std::string text;
    std::expected<Level, LevelTextError> want;
  };
  const auto notInteger = std::unexpected(LevelTextError::kNotAnInteger);
  const auto outOfRange = std::unexpected(LevelTextError::kOutOfRange);
  // 9223372036854775807 is the largest signed 64-bit value, so it still reads as an integer and is
  // out of range; 99999999999999999999 does not fit and counts as no integer.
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

TEST(JournalStreamTest, DeviceAndInodeOfTheStream) {
  struct Case {
    std::string value;
    bool names;
  };
  // Both numbers must match and nothing may follow them, not even a space.
  const Case cases[] = {
      {"2049:1234", true},
      {"2049:1235", false},
      {"2048:1234", false},
      {"2049:", false},
      {":1234", false},
      {"2049", false},
      {"2049:1234:0", false},
      {"2049:1234 ", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesStream(c.value, 2049, 1234), c.names) << c.value;
}

// The journal's prefix is for the journal's stream only: a log file never
// gets one, even when standard output is that stream.
TEST(JournalStreamTest, ALogFileGetsNoPriorities) {
  ResetForTest();
  struct stat st {};
  ASSERT_EQ(::fstat(STDOUT_FILENO, &st), 0);
  // The value names this process's own standard output, so the match holds and only the log file
  // can keep the prefix away.
  testing::ScopedEnv env({{"JOURNAL_STREAM", std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)}});
  UseJournalPriorities();
  testing::TempDir dir;
  SetLogFile(dir.File("connector.log"));
  WriteToFile();
  Parameterized("step").Error("to the file");
  Close();
  auto text = util::ReadFile(dir.File("connector.log"), 4096);
  ASSERT_TRUE(text) << text.error().Message();
  // A prefix would stand before the bracket and fail this.
  EXPECT_TRUE(text->starts_with("[ERRO] [")) << *text;
  ResetForTest();
}

}  // namespace
}  // namespace krel::logger
