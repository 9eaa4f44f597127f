#include "util/write_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace krel::util {
namespace {

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(WriteFileTest, NewFileGetsTheModeAndAnOldOneIsTruncated) {
  testing::TempDir dir;
  const mode_t old_umask = ::umask(0);
  const std::string fresh = dir.File("fresh");
  const base::Error first = WriteFile(fresh, std::string("a\0b", 3), 0640);
  const std::string old = dir.Write("old", "a much longer content than what replaces it", 0600);
  const base::Error second = WriteFile(old, "short", 0644);
  ::umask(old_umask);

  ASSERT_FALSE(first) << first.Message();
  EXPECT_EQ(Content(fresh), std::string("a\0b", 3));
  EXPECT_EQ(Mode(fresh), 0640u);
  ASSERT_FALSE(second) << second.Message();
  EXPECT_EQ(Content(old), "short");
  EXPECT_EQ(Mode(old), 0600u) << "an existing file keeps its mode";
}

TEST(WriteFileTest, ErrorsNameTheStepAndTheFile) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {dir.File("missing/p_1"), "open " + dir.File("missing/p_1") + ": No such file or directory"},
      {dir.path().string(), "open " + dir.path().string() + ": Is a directory"},
      {"/dev/full", "write /dev/full: No space left on device"},
  };
  for (const Case& c : cases) {
    const base::Error err = WriteFile(c.path, "bytes", 0600);
    EXPECT_EQ(err.Message(), c.want);
  }
}

}  // namespace
}  // namespace krel::util
