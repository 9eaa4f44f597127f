// The per-user state: the entries a record line makes, the file that keeps
// them beside the JSON state, and how a damaged one is named.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "safeguard/baseline.h"
#include "safeguard/users_file.h"
#include "support/file_facts.h"
#include "support/temp_dir.h"

namespace krel::safeguard {
namespace {

using krel::testing::FileContent;
using krel::testing::FileMode;
using krel::testing::TempDir;

constexpr const char* kSyncID = "0b5e4bb4-1a34-4c1e-9e0c-2d3f5a6b7c8d";

// The views point into the strings of the argument, so that vector must outlive them and stay
// unchanged. Passing a temporary would leave the views dangling.
std::vector<std::string_view> Views(const std::vector<std::string>& lines) {
  return std::vector<std::string_view>(lines.begin(), lines.end());
}

// A few users as the converter writes them: a Cyrillic name, an empty
// position, a duplicate id, an id longer than what is kept for showing.
const std::vector<std::string>& SampleLines() {
  // Static, because views of these lines are used after the call returns. The 1500-byte id is
  // longer than the 1024 bytes at which a shown text is cut, and the two user1 lines share an id
  // but not an e-mail.
  static const std::vector<std::string> lines = {
      "user1;user1@pelloran.local;User 1;Tester;active\n",
      "ivan;ivan@pelloran.local;Иван Петров;;blocked\n",
      "user1;other@pelloran.local;User 1, again;Tester;active\n",
      std::string(1500, 'x') + ";long@pelloran.local;Long;;active\n",
      "user2;user2@pelloran.local;User 2;Chief;deleted\n",
  };
  return lines;
}

// The hash is part of the file format: a state written by one build is read
// by the next, so its values must never move.
TEST(SafeguardUsersFileTest, HashesAndFieldsOfARecordLineArePinned) {
  EXPECT_EQ(HashText(""), 0xefd01f60ba992926ull);
  EXPECT_EQ(HashText("user1"), 0xcaf672d63552cd57ull);
  EXPECT_EQ(HashText("Иван"), 0xd5f2cf5d44e2aa90ull);

  // An entry keeps the full 64-bit hash of the id but only the upper half of each field's hash.
  // The name here is user1, so its slot holds 0xcaf672d6 out of 0xcaf672d63552cd57, while the
  // three empty fields hold 0xefd01f60, the upper half of the empty text's hash.
  const UserEntry e = EntryOf(SplitRecordLine("user1;;user1;;\n"));
  EXPECT_EQ(e.id, 0xcaf672d63552cd57ull);
  EXPECT_EQ(e.fields, (std::array<std::uint32_t, 4>{0xefd01f60u, 0xcaf672d6u, 0xefd01f60u, 0xefd01f60u}));

  struct Case {
    std::string line;
    std::string id;
    std::array<std::string, 4> fields;
  };
  const Case cases[] = {
      {"a;a@x.org;Name;Pos;active\n", "a", {"a@x.org", "Name", "Pos", "active"}},
      {"a;a@x.org;Name;Pos;active", "a", {"a@x.org", "Name", "Pos", "active"}},
      {"a;;;;\n", "a", {"", "", "", ""}},
      {"a;a@x.org\n", "a", {"a@x.org", "", "", ""}},
      {"", "", {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    const RecordFields got = SplitRecordLine(c.line);
    EXPECT_EQ(got.id, c.id) << c.line;
    for (std::size_t i = 0; i < kUserFieldCount; ++i) EXPECT_EQ(got.fields[i], c.fields[i]) << c.line << " " << i;
  }
  EXPECT_EQ(UserFieldName(0), "email");
  EXPECT_EQ(UserFieldName(3), "status");
}

// The table is sorted where it stands, with each line's number: every line
// has exactly one place, at its own entry, and copies of one line keep the
// directory's order.
TEST(SafeguardUsersFileTest, EveryRecordLineHasOnePlaceInTheSortedTable) {
  for (const int users : {0, 1, 2, 20000}) {
    std::vector<std::string> owned;
    for (int i = 0; i < users; ++i) {
      owned.push_back(fmt::format("u{};u{}@x.org;U {};;active\n", i, i, i));
      if (i % 97 == 0) owned.insert(owned.end(), 2, owned.back());  // the same account found thrice
      if (i == 5) owned.insert(owned.end(), 200, owned.back());     // and one found very often
    }
    const auto lines = Views(owned);
    const RunUsers got = UsersOfRecords(lines);
    ASSERT_EQ(got.entries.size(), lines.size()) << users;
    ASSERT_EQ(got.line_of.size(), lines.size()) << users;
    EXPECT_TRUE(std::is_sorted(got.entries.begin(), got.entries.end())) << users;
    std::vector<bool> placed(lines.size(), false);
    for (std::size_t i = 0; i < got.line_of.size(); ++i) {
      const std::uint32_t line = got.line_of[i];
      ASSERT_LT(line, lines.size()) << users << " " << i;
      EXPECT_FALSE(placed[line]) << "line " << line << " placed twice";
      placed[line] = true;
      EXPECT_EQ(got.entries[i], EntryOf(SplitRecordLine(lines[line]))) << users << " " << i;
      if (i > 0 && got.entries[i] == got.entries[i - 1]) {
        EXPECT_LT(got.line_of[i - 1], line) << users << " " << i;
      }
    }
  }
}

TEST(SafeguardUsersFileTest, EncodedUsersReadBackEntryByEntryWithTheirIdsAndEmails) {
  const auto lines = Views(SampleLines());
  // Entries come back sorted, and line_of[i] is the index of the line that entry i was made from.
  // Duplicate ids are kept: five lines make five entries, the two for user1 included.
  const RunUsers users = UsersOfRecords(lines);
  ASSERT_EQ(users.entries.size(), lines.size());
  EXPECT_TRUE(std::is_sorted(users.entries.begin(), users.entries.end()));

  // The lines go in again beside the entries because an entry holds hashes, not readable ids and
  // e-mails. They must be the same lines in the same order, or line_of would point at other users.
  const std::string bytes = EncodeUsersFile(kSyncID, users, lines);
  auto got = DecodeUsersFile(bytes, true);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->sync_id, kSyncID);
  EXPECT_EQ(got->entries, users.entries);
  ASSERT_TRUE(got->HasShown());
  for (std::size_t i = 0; i < users.entries.size(); ++i) {
    // Entry i is not line i, so line_of leads back to the text that the entry and its shown values
    // must match.
    const RecordFields record = SplitRecordLine(lines[users.line_of[i]]);
    EXPECT_EQ(users.entries[i], EntryOf(record)) << i;
    const ShownUser shown = got->Shown(i);
    EXPECT_EQ(shown.email, record.fields[0]) << i;
    if (record.id.size() <= kMaxShownTextSize) {
      EXPECT_EQ(shown.id, record.id) << i;
    } else {
      EXPECT_EQ(shown.id, record.id.substr(0, kMaxShownTextSize)) << "a long id is cut for showing";
    }
  }

  // Without the ids and e-mails the entries are the same.
  auto bare = DecodeUsersFile(bytes, false);
  ASSERT_TRUE(bare) << bare.error().Message();
  EXPECT_EQ(bare->entries, users.entries);
  EXPECT_TRUE(bare->file.empty());
  EXPECT_FALSE(bare->HasShown());

  // No users at all is a snapshot too.
  auto none = DecodeUsersFile(EncodeUsersFile(kSyncID, UsersOfRecords({}), {}), true);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->entries.empty());
}

// The file goes out in pieces of bounded size, so that a large directory's
// state is never held whole; a sink that fails stops the writing.
TEST(SafeguardUsersFileTest, TheFileIsWrittenInBoundedPiecesThatReadBackWhole) {
  std::vector<std::string> storage;
  for (int i = 0; i < 10000; ++i) {
    storage.push_back(fmt::format("id-{};user{}@pelloran.local;User {};Tester;active\n", i, i, i));
  }
  const auto lines = Views(storage);
  const RunUsers users = UsersOfRecords(lines);
  std::vector<std::string> pieces;
  // An error converts to true when it is set, so ASSERT_FALSE demands success here. The sink
  // copies each piece, so the test does not depend on the view lasting beyond the call.
  ASSERT_FALSE(WriteUsersTo(
      [&pieces](std::string_view bytes) {
        pieces.emplace_back(bytes);
        return base::Error();
      },
      kSyncID, users, lines));
  // At least three pieces are needed for the failing sink below to prove anything: with just two,
  // a writer that ignored the error would also stop after the second call.
  ASSERT_GT(pieces.size(), 2u);
  std::string whole;
  for (const std::string& piece : pieces) {
    EXPECT_LE(piece.size(), 300u * 1024);
    whole += piece;
  }
  EXPECT_EQ(whole, EncodeUsersFile(kSyncID, users, lines));
  auto got = DecodeUsersFile(whole, true);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->entries.size(), 10000u);
  EXPECT_EQ(got->Shown(9999).id, SplitRecordLine(lines[users.line_of[9999]]).id);

  int calls = 0;
  // The second call fails. The writer must hand back the sink's own error unchanged and not call
  // the sink a third time.
  base::Error err = WriteUsersTo(
      [&calls](std::string_view) { return ++calls == 2 ? base::Error::New("disk full") : base::Error(); }, kSyncID,
      users, lines);
  EXPECT_EQ(err.Message(), "disk full");
  EXPECT_EQ(calls, 2);
}

TEST(SafeguardUsersFileTest, AShownTextIsCutAtTheStartOfACharacter) {
  // 1023 ASCII bytes, then a two-byte letter across the limit.
  const std::string id = std::string(1023, 'a') + "ж" + "tail";
  std::string shown;
  AppendShownText(shown, id);
  // Two bytes stand before the text. The letter takes bytes 1024 and 1025 of the id, so a cut at
  // 1024 would leave half of it; the whole letter goes, and 1023 bytes remain.
  EXPECT_EQ(shown.size(), 2 + 1023u);
  EXPECT_EQ(shown.substr(2), std::string(1023, 'a'));
}

TEST(SafeguardUsersFileTest, ADamagedFileIsAnErrorThatNamesItAndSaysWhat) {
  const auto lines = Views(SampleLines());
  const std::string good = EncodeUsersFile(kSyncID, UsersOfRecords(lines), lines);
  // With this 36-character id the table starts at 26 + 36 = 62. The cases below add to it to land
  // inside the table, so it has to follow the layout of the file.
  const std::size_t table_at = 26 + std::string(kSyncID).size();
  // Each call changes one bit in a fresh copy of the good file, so the length stays right and, in
  // the places used below, only the checksum can tell.
  auto flipped = [&good](std::size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  std::string other_version = good;
  // Byte 8 holds the format version. The expected reason is the version and not the checksum, so a
  // later format is told apart from damage.
  other_version[8] = 2;
  struct Case {
    std::string name;
    std::string bytes;
    std::string reason;
  };
  // Lengths are judged exactly: a missing tail is a truncation, one extra byte is corruption. The
  // checksum takes the last 32 bytes, so the flip at size - 40 falls 8 bytes before it, in the
  // ids, while the one at size - 1 changes the checksum itself; both are reported alike.
  const Case cases[] = {
      {"empty", "", "it is truncated"},
      {"header only", good.substr(0, 30), "it is truncated"},
      {"cut in the table", good.substr(0, table_at + 30), "it is truncated"},
      {"checksum cut off", good.substr(0, good.size() - 32), "it is truncated"},
      {"one byte more", good + "x", "it is corrupt: it is longer than its header says"},
      {"not ours", "{\"sync_id\": \"x\"}" + std::string(64, ' '), "it is not a per-user state file"},
      {"a later format", other_version, "its format version is 2, this version reads 1"},
      {"a bit flipped in the table", flipped(table_at + 5), "it is corrupt: its checksum does not match its content"},
      {"a bit flipped in the ids", flipped(good.size() - 40), "it is corrupt: its checksum does not match its content"},
      {"a bit flipped in the checksum", flipped(good.size() - 1),
       "it is corrupt: its checksum does not match its content"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("state.json.users", c.bytes, 0600);
    auto got = ReadUsersFile(path, true);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), "safeguard per-user state file " + path + " cannot be used: " + c.reason)
        << c.name;
  }
  auto missing = ReadUsersFile(dir.File("gone.users"), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "safeguard per-user state file " + dir.File("gone.users") +
                                           " cannot be used: open " + dir.File("gone.users") +
                                           ": No such file or directory");
}

// A large file is judged by its first bytes and its size: one that is not
// ours, or whose header gives another size, is refused without reading it
// (2 GiB, sparse: reading it whole would take seconds and as much memory).
TEST(SafeguardUsersFileTest, ALargeFileIsRefusedByItsHeaderWithoutBeingRead) {
  const auto lines = Views(SampleLines());
  const std::string good = EncodeUsersFile(kSyncID, UsersOfRecords(lines), lines);
  std::string huge_count = good.substr(0, 26);
  huge_count[12] = huge_count[13] = huge_count[14] = huge_count[15] = '\xff';
  struct Case {
    std::string name;
    std::string head;
    std::string reason;
  };
  const Case cases[] = {
      {"garbage", std::string(4096, '\x5a'), "it is not a per-user state file"},
      {"our header, another size", good, "it is corrupt: it is longer than its header says"},
      {"four billion entries", huge_count, "it is corrupt: its header is wrong"},
  };
  constexpr off_t kSize = off_t{2} << 30;
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("state.json.users", c.head, 0600);
    ASSERT_EQ(::truncate(path.c_str(), kSize), 0) << c.name;
    auto got = ReadUsersFile(path, true);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), "safeguard per-user state file " + path + " cannot be used: " + c.reason)
        << c.name;
  }
}

class SafeguardBaselineTest : public ::testing::Test {
 protected:
  SnapshotState State(const std::string& sync_id, std::uint32_t format = kStateFormatPerUser) const {
    return SnapshotState{sync_id, util::ZonedTime::Now(), 5, format};
  }
  base::Error Write(const std::string& sync_id) {
    const auto lines = Views(SampleLines());
    return WriteBaseline(state_file_, State(sync_id), UsersOfRecords(lines), lines);
  }

  TempDir dir_;
  // Declared after dir_ because members are initialized in order and this path is built from it.
  // The lib directory does not exist yet, so WriteBaseline has to create it; a test that puts a
  // file there without calling Write makes the directory itself.
  const std::string state_file_ = (dir_.Dir() / "lib" / "state.json").string();
  const std::string users_file_ = state_file_ + ".users";
};

TEST_F(SafeguardBaselineTest, BothFilesAreWrittenForTheOwnerAndReadBackTogether) {
  // Having neither file is no error, as on a first run: both parts just stay empty. The nullopt
  // says that no platform snapshot is known to compare with.
  auto none = ReadBaseline(state_file_, true, std::nullopt);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->state);
  EXPECT_FALSE(none->users);

  ASSERT_FALSE(Write(kSyncID));
  EXPECT_EQ(FileMode(state_file_), 0600u);
  EXPECT_EQ(FileMode(users_file_), 0600u);
  EXPECT_NE(FileContent(state_file_).find("\"format\": 2"), std::string::npos) << FileContent(state_file_);
  auto got = ReadBaseline(state_file_, true, std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->state && got->users);
  EXPECT_EQ(got->state->sync_id, kSyncID);
  EXPECT_EQ(got->users->sync_id, kSyncID);
  EXPECT_EQ(got->users->entries.size(), SampleLines().size());
}

// A state an earlier version wrote has no per-user file and says no format:
// it is read as one to compare by count.
TEST_F(SafeguardBaselineTest, AnEarlierVersionsStateHasNoUsers) {
  std::filesystem::create_directories(dir_.Dir() / "lib");
  dir_.Write("lib/state.json",
             R"({"sync_id": "old-id", "finished_at": "2026-03-05T14:07:09Z", "records": 90})", 0600);
  auto got = ReadBaseline(state_file_, true, std::nullopt);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_TRUE(got->state);
  EXPECT_EQ(got->state->format, kStateFormatCountOnly);
  EXPECT_EQ(got->state->records, 90u);
  EXPECT_FALSE(got->users);
}

TEST_F(SafeguardBaselineTest, APerUserFileMissingOrOfAnotherSnapshotIsNamed) {
  ASSERT_FALSE(Write(kSyncID));
  const std::string users = FileContent(users_file_);

  // The state names a newer snapshot than its per-user file: a failure
  // between the two writes.
  ASSERT_FALSE(WriteSnapshotState(state_file_, State("newer-id")));
  // With nullopt there is no sign that the state is behind the platform, so the mismatch is an
  // error rather than something to set aside.
  auto got = ReadBaseline(state_file_, false, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "safeguard per-user state file " + users_file_ + " cannot be used: it belongs to "
                                       "snapshot " + kSyncID + ", the state file " + state_file_ +
                                       " to snapshot newer-id");

  std::filesystem::remove(users_file_);
  got = ReadBaseline(state_file_, false, std::nullopt);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Message().starts_with("safeguard per-user state file " + users_file_ + " cannot be used: "))
      << got.error().Message();

  auto later = ReadSnapshotState(dir_.Write("lib/later.json",
                                            R"({"sync_id": "a", "finished_at": "2026-03-05T14:07:09Z", )"
                                            R"("records": 3, "format": 3})",
                                            0600));
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().Message().find("`format` is not 1 or 2"), std::string::npos) << later.error().Message();
}

// The lock file notes the platform's last snapshot; a state that is not it
// is behind, and then a per-user file left halfway through a write is set
// aside rather than failing the run that is to repair it.
TEST_F(SafeguardBaselineTest, AStateBehindThePlatformIsNoticed) {
  auto none = ReadBaseline(state_file_, false, "platform-id");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_FALSE(none->state);
  EXPECT_EQ(none->platform_ahead, "platform-id");

  ASSERT_FALSE(Write(kSyncID));
  auto in_step = ReadBaseline(state_file_, false, std::string(kSyncID));
  ASSERT_TRUE(in_step) << in_step.error().Message();
  EXPECT_FALSE(in_step->platform_ahead);
  EXPECT_TRUE(in_step->users);

  // Being behind does not by itself discard the users: the two local files agree with each other,
  // so they are still returned.
  auto behind = ReadBaseline(state_file_, false, "platform-id");
  ASSERT_TRUE(behind) << behind.error().Message();
  EXPECT_EQ(behind->platform_ahead, "platform-id");
  EXPECT_TRUE(behind->users);

  std::filesystem::remove(users_file_);
  behind = ReadBaseline(state_file_, false, "platform-id");
  // The missing file now gives a result without users, and the text that would have been the error
  // moves to users_problem.
  ASSERT_TRUE(behind) << behind.error().Message();
  EXPECT_FALSE(behind->users);
  EXPECT_TRUE(behind->users_problem.starts_with("safeguard per-user state file " + users_file_ + " cannot be used"))
      << behind->users_problem;
  EXPECT_FALSE(ReadBaseline(state_file_, false, std::string(kSyncID))) << "in step, a missing file is an error";
}

// The per-user file goes first: when it cannot be written, the state file
// stays as it was and the error says which file failed.
TEST_F(SafeguardBaselineTest, APerUserFileThatCannotBeWrittenLeavesTheStateAsItWas) {
  ASSERT_FALSE(Write(kSyncID));
  const std::string state_before = FileContent(state_file_);
  std::filesystem::remove(users_file_);
  // A non-empty directory at the path can be neither opened for writing nor replaced by renaming a
  // file over it, so the write fails whatever the permissions.
  std::filesystem::create_directories(users_file_ + "/blocked");

  base::Error err = Write("next-id");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrStateNotWritten())) << err.Message();
  EXPECT_TRUE(err.Message().starts_with("safeguard per-user state file " + users_file_ + " was not written: "))
      << err.Message();
  // Had the state been written first, it would now name next-id with no users to go with it.
  EXPECT_EQ(FileContent(state_file_), state_before);
}

}  // namespace
}  // namespace krel::safeguard
