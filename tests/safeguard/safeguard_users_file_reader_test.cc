// The per-user file read in order, a piece at a time, as a run and a preview
// read it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "safeguard/snapshot_preview.h"
#include "safeguard/users_file.h"
#include "safeguard/users_file_reader.h"
#include "support/temp_dir.h"

namespace krel::safeguard {
namespace {

using krel::testing::TempDir;

// Users whose ids grow to beyond what is kept for showing, so that ids and
// e-mails fall across the pieces the file is read in.
std::vector<std::string> ManyLines(int users, const std::string& tag) {
  std::vector<std::string> lines;
  for (int i = 0; i < users; ++i) {
    lines.push_back(fmt::format("{}{};{}@x.org;User {};Dev;active\n", std::string(i % 1500, 'i'), i, tag, i));
  }
  return lines;
}

struct Walked {
  std::vector<UserEntry> entries;
  std::vector<std::string> texts;
};

Walked Walk(const StoredUsersFile& file) {
  Walked out;
  EXPECT_FALSE(file.ForEachEntry([&](const UserEntry& e) { out.entries.push_back(e); }));
  std::size_t expected = 0;
  EXPECT_FALSE(file.ForEachShown([&](std::size_t i, const ShownUser& shown) {
    EXPECT_EQ(i, expected++);
    out.texts.push_back(std::string(shown.id) + "\n" + std::string(shown.email));
  }));
  return out;
}

TEST(SafeguardUsersFileReaderTest, AFileOfManyPiecesIsWalkedEntryByEntryInTableOrder) {
  const std::vector<std::string> owned = ManyLines(4000, "a");
  const std::vector<std::string_view> lines(owned.begin(), owned.end());
  const RunUsers users = UsersOfRecords(lines);
  TempDir dir;
  const std::string path = dir.File("state.json.users");
  ASSERT_FALSE(WriteUsersFile(path, "snap-a", users, lines));
  ASSERT_GT(std::filesystem::file_size(path), 1u << 20) << "more than a few pieces";

  auto file = StoredUsersFile::Open(path);
  ASSERT_TRUE(file) << file.error().Message();
  EXPECT_EQ(file->SyncID(), "snap-a");
  EXPECT_EQ(file->Size(), lines.size());
  const Walked walked = Walk(*file);
  EXPECT_EQ(walked.entries, users.entries);
  ASSERT_EQ(walked.texts.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const RecordFields r = SplitRecordLine(lines[users.line_of[i]]);
    ASSERT_EQ(walked.texts[i], std::string(CutShownText(r.id)) + "\n" + std::string(r.fields[0])) << i;
  }
}

// A preview reads without the run's lock: a run may rename its next file
// into place meanwhile, and the walk still reads the file that was opened
// and checked, never half of one and half of the other.
TEST(SafeguardUsersFileReaderTest, TheOpenedFileIsWalkedEvenOnceAnotherIsRenamedOverIt) {
  TempDir dir;
  const std::string path = dir.File("state.json.users");
  const std::vector<std::string> first = ManyLines(3000, "first");
  const std::vector<std::string_view> first_lines(first.begin(), first.end());
  const RunUsers first_users = UsersOfRecords(first_lines);
  ASSERT_FALSE(WriteUsersFile(path, "snap-first", first_users, first_lines));
  auto file = StoredUsersFile::Open(path);
  ASSERT_TRUE(file) << file.error().Message();

  const std::vector<std::string> second = ManyLines(10, "second");
  const std::vector<std::string_view> second_lines(second.begin(), second.end());
  ASSERT_FALSE(WriteUsersFile(path, "snap-second", UsersOfRecords(second_lines), second_lines));

  EXPECT_EQ(file->SyncID(), "snap-first");
  const Walked walked = Walk(*file);
  EXPECT_EQ(walked.entries, first_users.entries);
  ASSERT_EQ(walked.texts.size(), first.size());
  EXPECT_NE(walked.texts.back().find("\nfirst@x.org"), std::string::npos) << walked.texts.back();
}

// Removed users are shown by id and then e-mail, not in the table's (hash)
// order, and no more of them than the limit.
TEST(SafeguardUsersFileReaderTest, RemovedUsersShownAreTheFirstByIdAndEmail) {
  std::vector<std::string> owned;
  for (int i = 0; i < 300; ++i) owned.push_back(fmt::format("u{:03};u{}@x.org;U;;active\n", (i * 37) % 300, i));
  owned.push_back("u005;another@x.org;U;;active\n");  // an id twice: its e-mails order the two
  const std::vector<std::string_view> lines(owned.begin(), owned.end());
  const RunUsers users = UsersOfRecords(lines);
  auto file = StoredUsersFile::FromBytes(EncodeUsersFile("snap", users, lines));
  ASSERT_TRUE(file) << file.error().Message();

  std::vector<std::size_t> removed;
  std::vector<std::pair<std::string, std::string>> all;  // what each removed user is, sorted
  for (std::size_t i = 0; i < users.entries.size(); ++i) {
    const RecordFields r = SplitRecordLine(lines[users.line_of[i]]);
    if (i % 3 != 0 && r.id != "u005") continue;
    removed.push_back(i);
    all.emplace_back(r.id, r.fields[0]);
  }
  std::sort(all.begin(), all.end());
  for (const std::size_t limit : {0, 1, 5, 100, 1000}) {
    auto got = RemovedUsers(*file, removed, limit);
    ASSERT_TRUE(got) << got.error().Message();
    const std::size_t want = limit == 0 ? all.size() : std::min(limit, all.size());
    ASSERT_EQ(got->size(), want) << limit;
    for (std::size_t k = 0; k < want; ++k) {
      EXPECT_EQ((*got)[k].id, all[k].first) << limit << " " << k;
      EXPECT_EQ((*got)[k].email, all[k].second) << limit << " " << k;
    }
  }
  auto none = RemovedUsers(*file, {}, 5);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace krel::safeguard
