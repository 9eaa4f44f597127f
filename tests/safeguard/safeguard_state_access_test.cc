// Who may have written the safeguard's state: a run and a preview refuse a
// state directory or file that another user owns or that others may write,
// and a preview reads the committed state without the run's lock, noticing
// a commit that comes while it reads. Real files, the library's entry
// points.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "config/config_text.h"
#include "safeguard/baseline.h"
#include "safeguard/snapshot_guard.h"
#include "safeguard/snapshot_preview.h"
#include "safeguard/state_lock.h"
#include "safeguard/users_file.h"
#include "support/temp_dir.h"

namespace krel::safeguard {
namespace {

using krel::testing::TempDir;

// Two fixed records, each ending in its newline. The function-local static keeps the strings alive
// until the program ends, so the string_views that the fixture and the tests make over them never
// dangle.
const std::vector<std::string>& Lines() {
  static const std::vector<std::string> lines = {"user1;user1@pelloran.local;User 1;;active\n",
                                                 "user2;user2@pelloran.local;User 2;;active\n"};
  return lines;
}

// SetUp commits one snapshot, "first-id", so the directory, the state file and its .users and
// .lock companions all exist before a test changes a mode or an owner. Each test then opens the
// run's guard, the preview's guard or both on those real paths and looks at the outcome.
class SafeguardStateAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Keep("first-id"), ""); }

  // What a run leaves once its snapshot `sync_id` was accepted.
  std::string Keep(const std::string& sync_id) {
    const std::vector<std::string_view> views(Lines().begin(), Lines().end());
    {
      // The lock object lives only in this block, so it is gone before the baseline is written and
      // before a test takes the lock itself.
      auto lock = StateLock::ForRun(state_file_);
      if (!lock) return lock.error().Message();
      if (base::Error err = lock->RecordAccepted(sync_id)) return err.Message();
    }
    // The same sync_id that was just recorded through the lock goes into the state, and the record
    // count is taken from the views that WriteBaseline gets, so the parts of the commit agree.
    const SnapshotState state{sync_id, util::ZonedTime::Now(), static_cast<std::uint32_t>(views.size())};
    base::Error err = WriteBaseline(state_file_, state, UsersOfRecords(views), views);
    return err ? err.Message() : "";
  }

  // Why a run, and why a preview, cannot start; empty when they can.
  std::pair<std::string, std::string> Refusals() const {
    // The run's guard is still alive while the preview opens, so when nothing is refused the
    // preview must also open beside it. Both are destroyed on return, which lets the next call
    // start afresh.
    auto run = RunGuard::Open(settings_, false);
    auto look = PreviewGuard::Open(settings_, 20);
    return {run ? "" : run.error().Message(), look ? "" : look.error().Message()};
  }

  // Members are initialised in the order of declaration: the directory first, then the two paths
  // built from it, then the settings that name the state file. Reordering them would read members
  // that are not yet constructed.
  TempDir dir_;
  const std::string state_dir_ = (dir_.Dir() / "lib").string();
  const std::string state_file_ = state_dir_ + "/state.json";
  const config::Safeguard settings_ =
      **config::testing::ParseConfig("safeguard: {state_file: " + state_file_ + "}").ResolveSafeguard();
};

TEST_F(SafeguardStateAccessTest, AStateOthersCanWriteIsRefusedWithWhatToDo) {
  struct Case {
    std::string path;
    std::string kind;
    unsigned mode;
    bool refused;
  };
  const std::string fine_modes = "the owner's bits and reading by others are fine";
  // A write bit for either group or others is enough for a refusal: 0720 & 022 is 020 and 0602 &
  // 022 is 002, while 0755 & 022 is 0 and passes.
  const Case cases[] = {
      {state_dir_, "safeguard state directory", 0777, true},
      {state_dir_, "safeguard state directory", 0720, true},
      {state_dir_, "safeguard state directory", 0755, false},
      {state_file_, "safeguard state file", 0666, true},
      {state_file_, "safeguard state file", 0602, true},
      {state_file_, "safeguard state file", 0644, false},
      {state_file_ + ".users", "safeguard per-user state file", 0660, true},
      {state_file_ + ".users", "safeguard per-user state file", 0400, false},
      {state_file_ + ".lock", "safeguard lock file", 0622, true},
      {state_file_ + ".lock", "safeguard lock file", 0640, false},
  };
  for (const Case& c : cases) {
    struct stat before {};
    ASSERT_EQ(::stat(c.path.c_str(), &before), 0) << c.path;
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0) << c.path;
    const auto [run, look] = Refusals();
    // The old mode is put back before any expectation, so each case starts from an otherwise
    // acceptable state and a refusal can only come from its own path. The mask drops the file type
    // bits that stat reports: 0100600 becomes 0600.
    ASSERT_EQ(::chmod(c.path.c_str(), before.st_mode & 07777), 0) << c.path;
    if (!c.refused) {
      EXPECT_EQ(run, "") << fine_modes << ": " << c.path << fmt::format(" {:o}", c.mode);
      EXPECT_EQ(look, "") << fine_modes << ": " << c.path << fmt::format(" {:o}", c.mode);
      continue;
    }
    // The width in {:04o} gives the leading zero, so mode 0666 is printed as "0666" and not "666".
    const std::string want = fmt::format(
        "{} {} cannot be used: others than its owner can write it (mode {:04o}), and whoever writes it decides "
        "what the safeguard compares with; make it mode {}",
        c.kind, c.path, c.mode, c.path == state_dir_ ? "0700" : "0600");
    EXPECT_EQ(run, want);
    EXPECT_EQ(look, want);
  }
}

TEST_F(SafeguardStateAccessTest, AStateAnotherUserOwnsIsRefusedWithWhatToDo) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user takes root";
  constexpr uid_t kOther = 12345;  // an id with no account on the test machines
  for (const std::string& path : {state_dir_, state_file_, state_file_ + ".users", state_file_ + ".lock"}) {
    // A group id of -1 tells chown to leave the group alone, so only the owner differs.
    ASSERT_EQ(::chown(path.c_str(), kOther, static_cast<gid_t>(-1)), 0) << path;
    const auto [run, look] = Refusals();
    // Uid 0 is the original owner, because the test gets this far only as root and SetUp created
    // the files under the same uid.
    ASSERT_EQ(::chown(path.c_str(), 0, static_cast<gid_t>(-1)), 0) << path;
    const std::string kind = path == state_dir_                ? "safeguard state directory"
                             : path == state_file_              ? "safeguard state file"
                             : path == state_file_ + ".users" ? "safeguard per-user state file"
                                                                : "safeguard lock file";
    const std::string want = fmt::format(
        "{} {} cannot be used: it belongs to uid 12345, not to root (uid 0) that runs this, and whoever owns it "
        "decides what the safeguard compares with; make root (uid 0) its owner (chown 0 {})",
        kind, path, path);
    EXPECT_EQ(run, want);
    EXPECT_EQ(look, want);
  }
  // With each owner restored both guards open again, which shows that the refusals above came from
  // the ownership alone.
  EXPECT_EQ(Refusals(), (std::pair<std::string, std::string>{"", ""}));
}

// The preview reads while a run holds the lock, and its report says when a
// run committed another state between that read and the comparison.
TEST_F(SafeguardStateAccessTest, APreviewReadsUnderARunsLockAndNoticesACommit) {
  const std::vector<std::string_view> views(Lines().begin(), Lines().end());
  metrics::RunTally tally;
  const std::string sync_id = "preview-run";
  // Runs one preview to its end: every line is taken first, then the whole snapshot is checked,
  // then the report is read. A missing report becomes a default one, so the expectations fail
  // instead of dereferencing nothing.
  auto report_of = [&](PreviewGuard& preview) {
    for (std::string_view line : views) preview.Take(line);
    base::Error checked = preview.Check(SnapshotRecords{sync_id, views}, tally);
    EXPECT_FALSE(checked) << checked.Message();
    return preview.Report().value_or(PreviewReport{});
  };

  // Held until the test ends, so both previews open, read and report under another holder's lock.
  auto held = StateLock::ForRun(state_file_);
  ASSERT_TRUE(held) << held.error().Message();
  auto steady = PreviewGuard::Open(settings_, 20);
  ASSERT_TRUE(steady) << steady.error().Message();
  // Opened before the commit, like the steady one, but finished only after it. Both get the same
  // lines, so the commit is what separates their reports.
  auto changing = PreviewGuard::Open(settings_, 20);
  ASSERT_TRUE(changing);
  EXPECT_FALSE(report_of(*steady).state_changed);

  // The run that holds the lock commits its snapshot.
  ASSERT_FALSE(held->RecordAccepted("second-id"));
  const SnapshotState second{"second-id", util::ZonedTime::Now(), 2};
  ASSERT_FALSE(WriteBaseline(state_file_, second, UsersOfRecords(views), views));
  const PreviewReport report = report_of(*changing);
  EXPECT_TRUE(report.state_changed);
  ASSERT_TRUE(report.previous);
  EXPECT_EQ(report.previous->sync_id, "first-id") << "compared with what it read";
  EXPECT_TRUE(report.by_user);
}

}  // namespace
}  // namespace krel::safeguard
