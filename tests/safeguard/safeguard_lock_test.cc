// The lock file beside the safeguard state: who may use the state at once,
// and the note of the platform's last snapshot it keeps. Each lock is a file
// opened on its own, as another process would open it.
#include <gtest/gtest.h>

#include <filesystem>

#include "safeguard/state_lock.h"
#include "support/file_facts.h"
#include "support/temp_dir.h"
#include "util/atomic_write.h"

namespace krel::safeguard {
namespace {

using krel::testing::FileContent;
using krel::testing::FileMode;
using krel::testing::TempDir;

class SafeguardLockTest : public ::testing::Test {
 protected:
  std::string Held() const { return "another run holds the lock of the safeguard state " + state_file_; }
  // Why a run's (or a look's) lock cannot be taken now; empty when it can.
  std::string LockError(bool for_run) const {
    if (for_run) {
      auto got = StateLock::ForRun(state_file_);
      return got ? "" : got.error().Message();
    }
    auto got = StateLock::ForLook(state_file_);
    return got ? "" : got.error().Message();
  }

  TempDir dir_;
  const std::string state_file_ = (dir_.Dir() / "lib" / "state.json").string();
  const std::string lock_file_ = state_file_ + ".lock";
};

TEST_F(SafeguardLockTest, ARunLocksAloneWhileLooksShareAndMakeNothing) {
  // A look before any run makes neither the directory nor the file.
  auto look = StateLock::ForLook(state_file_);
  ASSERT_TRUE(look) << look.error().Message();
  EXPECT_FALSE(*look);
  EXPECT_FALSE(std::filesystem::exists(dir_.Dir() / "lib"));

  std::optional<StateLock> run;
  {
    auto taken = StateLock::ForRun(state_file_);
    ASSERT_TRUE(taken) << taken.error().Message();
    run.emplace(std::move(*taken));
  }
  EXPECT_EQ(FileMode(lock_file_), 0600u);
  EXPECT_EQ(FileMode((dir_.Dir() / "lib").string()), 0700u);
  EXPECT_FALSE(run->PlatformSyncID());

  EXPECT_EQ(LockError(true), Held());
  EXPECT_EQ(LockError(false), Held());

  run.reset();
  auto first_look = StateLock::ForLook(state_file_);
  ASSERT_TRUE(first_look && *first_look) << (first_look ? "none" : first_look.error().Message());
  auto second_look = StateLock::ForLook(state_file_);
  EXPECT_TRUE(second_look && *second_look) << "looks share the lock";
  EXPECT_EQ(LockError(true), Held());
}

TEST_F(SafeguardLockTest, TheSnapshotThePlatformAcceptedIsNotedForTheNextRun) {
  {
    auto run = StateLock::ForRun(state_file_);
    ASSERT_TRUE(run) << run.error().Message();
    // The room for the note is there before anything is sent.
    EXPECT_EQ(FileContent(lock_file_).size(), 64u);
    ASSERT_FALSE(run->RecordAccepted("0b5e4bb4-1a34-4c1e-9e0c-2d3f5a6b7c8d"));
  }
  auto next = StateLock::ForRun(state_file_);
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->PlatformSyncID(), "0b5e4bb4-1a34-4c1e-9e0c-2d3f5a6b7c8d");
  EXPECT_EQ(FileContent(lock_file_).size(), 64u);
  ASSERT_FALSE(next->RecordAccepted("second"));
  EXPECT_TRUE(FileContent(lock_file_).starts_with("second\n")) << FileContent(lock_file_);
}

TEST_F(SafeguardLockTest, ALockThatCannotBeMadeOrReadIsNamed) {
  const std::string blocker = dir_.Write("file", "x");
  auto under_file = StateLock::ForRun(blocker + "/state.json");
  ASSERT_FALSE(under_file);
  EXPECT_EQ(under_file.error().Message(), "safeguard state file " + blocker + "/state.json cannot be written: mkdir " +
                                              blocker + ": Not a directory");

  std::filesystem::create_directories(dir_.Dir() / "lib");
  dir_.Write("lib/state.json.lock", "rm -rf / #\n", 0600);
  for (const bool for_run : {true, false}) {
    EXPECT_EQ(LockError(for_run), "safeguard lock file " + lock_file_ + " cannot be used: it does not hold a sync ID");
  }
}

// What a run checks before its upload: the directory can be made and a file
// put in it; nothing is left behind.
TEST_F(SafeguardLockTest, TheStatesPlaceIsCheckedWithoutLeavingAFile) {
  ASSERT_FALSE(util::CheckWritableBeside(state_file_));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.Dir() / "lib"));
  const std::string blocker = dir_.Write("file", "x");
  base::Error err = util::CheckWritableBeside(blocker + "/state.json");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "mkdir " + blocker + ": Not a directory");
}

}  // namespace
}  // namespace krel::safeguard
