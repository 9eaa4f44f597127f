// The state file of the deletion safeguard: what a run reads and writes, on
// a real file system.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "util/atomic_write.h"
#include "safeguard/snapshot_state.h"
#include "support/file_facts.h"
#include "support/temp_dir.h"

namespace krel::safeguard {
namespace {

using krel::testing::FileContent;
using krel::testing::FileMode;
using krel::testing::TempDir;

// Directory iteration has no fixed order, so the names are sorted; tests can then compare a whole
// listing or pick an entry by index. It does not descend into subdirectories.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each state gets the same sync ID, so tests tell one written state from another by `records`.
// Members of SnapshotState after the third keep their defaults.
SnapshotState State(std::uint32_t records) {
  return SnapshotState{"0b5e4bb4-1a34-4c1e-9e0c-2d3f5a6b7c8d", util::ZonedTime::Now(), records};
}

// The result has two layers: the outer one says whether reading worked, the inner optional whether
// there was a snapshot. A missing file is a success with an empty optional, which keeps a first
// run apart from a failed read.
TEST(SafeguardStateTest, NoFileMeansNoSnapshotYet) {
  TempDir dir;
  auto got = ReadSnapshotState(dir.File("state.json"));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_FALSE(got->has_value());
}

TEST(SafeguardStateTest, WrittenStateReadsBackAndOnlyTheOwnerMayReadIt) {
  TempDir dir;
  // Two levels missing: both are made, for the service account alone.
  const std::string path = (dir.Dir() / "lib" / "krel" / "state.json").string();
  const SnapshotState first = State(120);
  // The returned error converts to true on failure, so ASSERT_FALSE here means that the write
  // succeeded.
  ASSERT_FALSE(WriteSnapshotState(path, first));
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(FileMode((dir.Dir() / "lib" / "krel").string()), 0700u);

  auto got = ReadSnapshotState(path);
  // The inner optional may be looked at only once the outer result holds, hence the order of the
  // `&&`. The message picks its text the same way, since `error()` belongs to a failed result
  // alone.
  ASSERT_TRUE(got && got->has_value()) << (got ? "none" : got.error().Message());
  EXPECT_EQ((*got)->sync_id, first.sync_id);
  EXPECT_EQ((*got)->records, 120u);
  EXPECT_EQ((*got)->finished_at.unix_seconds, first.finished_at.unix_seconds);

  // Replaced, not appended to; nothing else is left in the directory.
  ASSERT_FALSE(WriteSnapshotState(path, State(7)));
  got = ReadSnapshotState(path);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->records, 7u);
  EXPECT_EQ(Names(dir.Dir() / "lib" / "krel"), std::vector<std::string>{"state.json"});
}

TEST(SafeguardStateTest, AStateThatCannotBeUsedIsAnErrorNamingTheFile) {
  struct Case {
    std::string name;
    std::string content;
    std::string reason;
  };
  // An empty file counts as damage, not as "no snapshot yet". 4294967296 is 2^32, one more than a
  // 32-bit count can hold; cut down to 32 bits it would read as 0 users. The oversized content is
  // all spaces and so not JSON either, but the expected reason is the size, which must therefore
  // be reported first.
  const Case cases[] = {
      {"empty", "", "not valid JSON"},
      {"truncated", "{\"sync_id\": \"a\", \"rec", "not valid JSON"},
      {"list", "[1, 2]", "not a JSON object"},
      {"no records", R"({"sync_id": "a", "finished_at": "2026-03-05T14:07:09Z"})", "`records` is missing"},
      {"negative records", R"({"sync_id": "a", "finished_at": "2026-03-05T14:07:09Z", "records": -3})",
       "`records` is missing or not a count"},
      {"records as text", R"({"sync_id": "a", "finished_at": "2026-03-05T14:07:09Z", "records": "3"})",
       "`records` is missing or not a count"},
      {"records too large", R"({"sync_id": "a", "finished_at": "2026-03-05T14:07:09Z", "records": 4294967296})",
       "`records` is missing or not a count"},
      {"bad time", R"({"sync_id": "a", "finished_at": "yesterday", "records": 3})", "`finished_at`"},
      {"no sync id", R"({"finished_at": "2026-03-05T14:07:09Z", "records": 3})", "`sync_id` is missing"},
      {"too large", std::string(kMaxStateFileSize + 1, ' '), "larger than the limit"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("state.json", c.content, 0600);
    auto got = ReadSnapshotState(path);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().Message().find("safeguard state file " + path), std::string::npos)
        << c.name << ": " << got.error().Message();
    EXPECT_NE(got.error().Message().find(c.reason), std::string::npos) << c.name << ": " << got.error().Message();
  }

  // Not regular files, and a link that leads nowhere.
  const std::string fifo = dir.File("fifo.json");
  // Nobody ever opens the write end, so a reader that opened this path in the ordinary blocking
  // way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Dir() / "dir.json");
  // Opening a link without a target gives the same "no such file" as a missing state file, yet
  // here it must be an error and not an empty optional.
  std::filesystem::create_symlink(dir.Dir() / "gone", dir.Dir() / "dangling.json");
  for (const std::string& path : {fifo, dir.File("dir.json"), dir.File("dangling.json")}) {
    auto got = ReadSnapshotState(path);
    ASSERT_FALSE(got) << path;
    EXPECT_NE(got.error().Message().find("safeguard state file " + path), std::string::npos) << got.error().Message();
  }
}

// The process dies once the new state is on disk under its temporary name and
// before the rename: the state file still holds the old snapshot, whole.
TEST(SafeguardStateTest, ACrashBeforeTheRenameLeavesTheOldStateIntact) {
  TempDir dir;
  const std::string path = dir.File("state.json");
  ASSERT_FALSE(WriteSnapshotState(path, State(500)));
  const std::string before = FileContent(path);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must not fall through into the rest of the test. SIGKILL cannot be caught, so no
  // cleanup runs in it. `_exit` is reached only if the hook did not fire, and the parent then
  // fails on the wait status.
  if (child == 0) {
    (void)util::WriteFileAtomically(path, "{\"half\": ", util::kPrivateFileMode, [] { ::raise(SIGKILL); });
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  // Compared byte for byte, which is stricter than parsing the file and finding 500 again.
  EXPECT_EQ(FileContent(path), before);
  auto got = ReadSnapshotState(path);
  ASSERT_TRUE(got && got->has_value()) << (got ? "none" : got.error().Message());
  EXPECT_EQ((*got)->records, 500u);
  // What the dead writer left is a temporary file beside it, only for the
  // owner; the next write is not hindered by it.
  const auto names = Names(dir.Dir());
  // "state.json" is a prefix of the temporary name and sorts before it, so the leftover is
  // `names[1]`.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("state.json.tmp-")) << names[1];
  EXPECT_EQ(FileMode(dir.File(names[1])), 0600u);
  ASSERT_FALSE(WriteSnapshotState(path, State(480)));
  got = ReadSnapshotState(path);
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->records, 480u);
}

TEST(SafeguardStateTest, AWriteThatCannotHappenSaysWhereAndLeavesNothing) {
  TempDir dir;
  const std::string blocker = dir.Write("not-a-dir", "x");
  struct Case {
    std::string path;
    std::string mentions;
  };
  const Case cases[] = {
      // A file where the directory should be.
      {blocker + "/state.json", "Not a directory"},
      // A directory in the place of the state file: the rename fails.
      {dir.File("taken"), "rename"},
  };
  std::filesystem::create_directory(dir.File("taken"));
  // With a file inside, the directory cannot be cleared away by a plain `rmdir` either.
  std::ofstream(dir.File("taken") + "/keep") << "x";
  for (const Case& c : cases) {
    base::Error err = WriteSnapshotState(c.path, State(1));
    ASSERT_TRUE(err) << c.path;
    // Both causes carry the same error kind, so a caller can recognise a failed write without
    // matching the text.
    EXPECT_TRUE(err.Is(ErrStateNotWritten())) << err.Message();
    EXPECT_NE(err.Message().find("safeguard state file " + c.path + " was not written"), std::string::npos)
        << err.Message();
    EXPECT_NE(err.Message().find(c.mentions), std::string::npos) << err.Message();
  }
  // The second case fails as late as the rename, when the new content already lies under a
  // temporary name beside `taken`. An exact listing shows that this file was removed again, unlike
  // after the crash above, where the writer had no chance to do so.
  EXPECT_EQ(Names(dir.Dir()), (std::vector<std::string>{"not-a-dir", "taken"}));
}

}  // namespace
}  // namespace krel::safeguard
