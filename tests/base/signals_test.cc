#include "base/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/eventually.h"

namespace krel::base {
namespace {

using namespace std::chrono_literals;

using testing::Eventually;

// Each case runs in a child process of its own: the signal mask and the
// dispositions belong to the whole process.
class StopSignalWatchDeathTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(StopSignalWatchDeathTest, FirstSignalCallsBackSecondEndsTheProcess) {
  const int signo = GetParam();
  EXPECT_EXIT(
      {
        BlockStopSignals();
        std::atomic<int> first{0};
        StopSignalWatch watch([&](int s) { first = s; });
        ::kill(::getpid(), signo);
        if (!Eventually([&] { return first.load() == signo; })) std::_Exit(3);
        ::kill(::getpid(), signo);
        std::this_thread::sleep_for(10s);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(signo), "");
}

TEST_P(StopSignalWatchDeathTest, ExpectedSignalIsHandedToTheWaiter) {
  const int signo = GetParam();
  EXPECT_EXIT(
      {
        BlockStopSignals();
        std::atomic<int> calls{0};
        StopSignalWatch watch([&](int) { ++calls; });
        ::kill(::getpid(), SIGTERM);
        if (!Eventually([&] { return calls.load() == 1; })) std::_Exit(3);
        // A later signal ends the process unless someone waits for it.
        watch.ExpectNext();
        ::kill(::getpid(), signo);
        int got = watch.WaitNext();
        std::_Exit(got == signo && calls.load() == 1 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_P(StopSignalWatchDeathTest, AfterTheWatchSignalsHaveTheirDefaultEffect) {
  const int signo = GetParam();
  EXPECT_EXIT(
      {
        BlockStopSignals();
        { StopSignalWatch watch([](int) {}); }
        ::kill(::getpid(), signo);
        std::this_thread::sleep_for(10s);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(signo), "");
}

INSTANTIATE_TEST_SUITE_P(StopSignals, StopSignalWatchDeathTest, ::testing::Values(SIGHUP, SIGINT, SIGTERM));

// A write to a peer that has gone fails instead of ending the process.
TEST(BlockStopSignalsTest, BrokenPipeIsAnErrorNotTheEnd) {
  BlockStopSignals();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

}  // namespace
}  // namespace krel::base
