// The lock file beside the safeguard state: who may use the state at once,
// and the note of the platform's last snapshot it keeps. Each lock is a file
// opened on its own, as another process would open it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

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
  // Why a run's lock cannot be taken now (or the note read without it);
  // empty when it can.
  std::string LockError(bool for_run) const {
    if (for_run) {
      auto got = StateLock::ForRun(state_file_);
      return got ? "" : got.error().Message();
    }
    auto got = PeekPlatformSyncID(state_file_);
    return got ? "" : got.error().Message();
  }

  TempDir dir_;
  const std::string state_file_ = (dir_.Dir() / "lib" / "state.json").string();
  const std::string lock_file_ = state_file_ + ".lock";
};

// A look (preview) reads the note without the lock: it neither waits for a
// run nor keeps one from starting.
TEST_F(SafeguardLockTest, ARunLocksAloneWhileALookReadsTheNoteWithoutTheLock) {
  // A look before any run makes neither the directory nor the file.
  auto look = PeekPlatformSyncID(state_file_);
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

  look = PeekPlatformSyncID(state_file_);
  ASSERT_TRUE(look) << look.error().Message();
  EXPECT_FALSE(*look) << "no note before the first accepted snapshot";
  ASSERT_FALSE(run->RecordAccepted("0b5e4bb4-1a34-4c1e-9e0c-2d3f5a6b7c8d"));
  look = PeekPlatformSyncID(state_file_);
  ASSERT_TRUE(look) << look.error().Message();
  EXPECT_EQ(*look, "0b5e4bb4-1a34-4c1e-9e0c-2d3f5a6b7c8d") << "seen while the run still holds the lock";
  EXPECT_EQ(LockError(true), Held());
  run.reset();
  EXPECT_EQ(LockError(true), "");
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

// A run under the lock removes what writers killed before their rename left
// behind, and nothing else: not the state, not a name that only looks alike.
TEST_F(SafeguardLockTest, TemporariesThatKilledWritersLeftAreRemovedAndNothingElse) {
  std::filesystem::create_directories(dir_.Dir() / "lib");
  for (const std::string& path : {state_file_, state_file_ + ".users", state_file_ + ".users"}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)util::WriteFileAtomically(path, std::string(1000, 'x'), util::kPrivateFileMode, [] { ::raise(SIGKILL); });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
  }
  const std::vector<std::string> kept = {"state.json", "state.json.tmp-abc", "state.json.tmp-abcdefg",
                                         "other.json.tmp-abcdef", "state.json.users.old"};
  for (const std::string& name : kept) dir_.Write("lib/" + name, "keep", 0600);
  std::filesystem::create_directory(dir_.Dir() / "lib" / "state.json.tmp-dirdir");

  auto removed = util::RemoveTemporariesOf(state_file_);
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(removed->files, 1u);
  EXPECT_EQ(removed->bytes, 1000u);
  removed = util::RemoveTemporariesOf(state_file_ + ".users");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(removed->files, 2u);
  EXPECT_EQ(removed->bytes, 2000u);

  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Dir() / "lib")) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  std::vector<std::string> want = kept;
  want.push_back("state.json.tmp-dirdir");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(left, want);

  // No directory yet: nothing to remove.
  removed = util::RemoveTemporariesOf((dir_.Dir() / "none" / "state.json").string());
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_EQ(removed->files, 0u);
}

}  // namespace
}  // namespace krel::safeguard
