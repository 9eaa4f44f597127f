// Start-up as the process runs it, in this test's own process.
#include "cmd/run.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <sstream>

namespace krel::cmd {
namespace {

// The configuration's secrets end up in memory: no core dump may hold them.
TEST(RunTest, TheProcessLeavesNoCoreDump) {
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  std::ostringstream out;
  EXPECT_EQ(cmd::Run({"--version"}, out), 0);
  EXPECT_EQ(out.str(), "1.2.0\n");
  EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
}

}  // namespace
}  // namespace krel::cmd
