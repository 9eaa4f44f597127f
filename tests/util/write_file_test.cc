/*
 * Runs WriteFile on real paths and checks the content, permission bits and error text it leaves.
 */
#include "util/write_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_facts.h"
#include "support/temp_dir.h"

namespace krel::util {
namespace {

using krel::testing::FileContent;
using krel::testing::FileMode;

TEST(WriteFileTest, NewFileGetsTheModeAndAnOldOneIsTruncated) {
  testing::TempDir dir;
  // A new file's mode is masked by the umask; under 077, for instance, 0640 would become 0600.
  // Zero lets the requested bits through.
  const mode_t old_umask = ::umask(0);
  const std::string fresh = dir.File("fresh");
  const base::Error first = WriteFile(fresh, std::string("a\0b", 3), 0640);
  const std::string old = dir.Write("old", "a much longer content than what replaces it", 0600);
  const base::Error second = WriteFile(old, "short", 0644);
  ::umask(old_umask);

  // Checked only after the umask is put back, because a failing ASSERT returns at once and would
  // leave the process with mask 0.
  ASSERT_FALSE(first) << first.Message();
  EXPECT_EQ(FileContent(fresh), std::string("a\0b", 3));
  EXPECT_EQ(FileMode(fresh), 0640u);
  ASSERT_FALSE(second) << second.Message();
  EXPECT_EQ(FileContent(old), "short");
  EXPECT_EQ(FileMode(old), 0600u) << "an existing file keeps its mode";
}

TEST(WriteFileTest, ErrorsNameTheStepAndTheFile) {
  testing::TempDir dir;
  struct Case {
    std::string path;
    std::string want;
  };
  // /dev/full opens normally but refuses each write with ENOSPC, which reaches the write step; the
  // other two paths fail at open.
  const Case cases[] = {
      {dir.File("missing/p_1"), "open " + dir.File("missing/p_1") + ": No such file or directory"},
      {dir.Dir().string(), "open " + dir.Dir().string() + ": Is a directory"},
      {"/dev/full", "write /dev/full: No space left on device"},
  };
  for (const Case& c : cases) {
    const base::Error err = WriteFile(c.path, "bytes", 0600);
    EXPECT_EQ(err.Message(), c.want);
  }
}

}  // namespace
}  // namespace krel::util
