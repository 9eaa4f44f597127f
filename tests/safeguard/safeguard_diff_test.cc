// Comparing a snapshot with the last accepted one, user by user.
#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "safeguard/snapshot_diff.h"
#include "safeguard/snapshot_users.h"

namespace krel::safeguard {
namespace {

// Checks how two sets of user records are compared. Record lines go through UsersOfRecords, which
// gives entries and, in line_of, the line each entry came from; CompareUsers matches two sets of
// entries and answers with counts and, on request, lists of positions. Compare follows those
// positions back through line_of to the lines and their ids. The larger test skips that path and
// checks counting without lists.
struct Named {
  std::vector<std::string> added;    // ids
  std::vector<std::string> removed;  // ids
  std::vector<std::string> changed;  // "id:field,field"
};

// The users of `before` and `after` (record lines) compared, by id.
Named Compare(const std::vector<std::string>& before, const std::vector<std::string>& after, UserChanges* counts) {
  // These views borrow the text of the arguments, so the strings must outlive every use of a and
  // b.
  const std::vector<std::string_view> b(before.begin(), before.end());
  const std::vector<std::string_view> a(after.begin(), after.end());
  const RunUsers prev = UsersOfRecords(b);
  const RunUsers cur = UsersOfRecords(a);
  const SnapshotDiff diff = CompareUsers(prev.entries, cur.entries, true);
  *counts = diff.counts;
  Named out;
  auto id_of = [](std::string_view line) { return std::string(SplitRecordLine(line).id); };
  // Added positions count in the current entries and removed ones in the previous, so each needs
  // its own line_of and its own lines; mixing them would name the wrong user or read past the end.
  for (std::size_t i : diff.added) out.added.push_back(id_of(a[cur.line_of[i]]));
  for (std::size_t i : diff.removed) out.removed.push_back(id_of(b[prev.line_of[i]]));
  for (const ChangedUser& c : diff.changed) {
    std::string text = id_of(a[cur.line_of[c.current]]) + ":";
    for (std::size_t f = 0; f < kUserFieldCount; ++f) {
      if (c.fields[f]) text += std::string(UserFieldName(f)) + ",";
    }
    out.changed.push_back(text);
  }
  // Sorting keeps the expected lists free of the order in which CompareUsers reports users.
  for (auto* list : {&out.added, &out.removed, &out.changed}) std::sort(list->begin(), list->end());
  return out;
}

TEST(SafeguardDiffTest, UsersAreMatchedByIdAndChangesNamedByField) {
  struct Case {
    std::string name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    UserChanges counts;
    Named want;
  };
  const std::string a = "a;a@x.org;A;Dev;active\n";
  const std::string b = "b;b@x.org;B;Dev;active\n";
  const std::string c = "c;c@x.org;C;Dev;active\n";
  // The counts stand as added, removed, changed, unchanged. Where an id repeats, equal entries
  // pair up first: in `a duplicate goes` the two Ops entries match and Dev is left over as
  // removed, whereas pairing by position would report Dev changed to Ops.
  const Case cases[] = {
      {"nothing at all", {}, {}, {0, 0, 0, 0}, {}},
      {"first run", {}, {a, b}, {2, 0, 0, 0}, {{"a", "b"}, {}, {}}},
      {"all gone", {a, b}, {}, {0, 2, 0, 0}, {{}, {"a", "b"}, {}}},
      {"same users, other order", {a, b, c}, {c, a, b}, {0, 0, 0, 3}, {}},
      // Churn: the count stays, yet one user went and another came.
      {"one out, one in", {a, b}, {a, c}, {1, 1, 0, 1}, {{"c"}, {"b"}, {}}},
      {"title and status", {a, b}, {"a;a@x.org;A;Lead;blocked\n", b}, {0, 0, 1, 1}, {{}, {}, {"a:position,status,"}}},
      {"e-mail and name", {a}, {"a;new@x.org;A. Smith;Dev;active\n"}, {0, 0, 1, 0}, {{}, {}, {"a:email,name,"}}},
      // Ids are compared as written: another case is another user.
      {"id case", {a}, {"A;a@x.org;A;Dev;active\n"}, {1, 1, 0, 0}, {{"A"}, {"a"}, {}}},
      // An id found twice (two searches overlap) is matched entry by entry.
      {"a duplicate comes", {a}, {a, a}, {1, 0, 0, 1}, {{"a"}, {}, {}}},
      {"a duplicate goes", {a, "a;a@x.org;A;Ops;active\n"}, {"a;a@x.org;A;Ops;active\n"}, {0, 1, 0, 1},
       {{}, {"a"}, {}}},
      {"duplicates change", {a, "a;a@x.org;A;Ops;active\n"}, {a, "a;a@x.org;A;QA;active\n"}, {0, 0, 1, 1},
       {{}, {}, {"a:position,"}}},
  };
  for (const Case& tc : cases) {
    UserChanges counts;
    const Named got = Compare(tc.before, tc.after, &counts);
    EXPECT_EQ(counts.added, tc.counts.added) << tc.name;
    EXPECT_EQ(counts.removed, tc.counts.removed) << tc.name;
    EXPECT_EQ(counts.changed, tc.counts.changed) << tc.name;
    EXPECT_EQ(counts.unchanged, tc.counts.unchanged) << tc.name;
    EXPECT_EQ(got.added, tc.want.added) << tc.name;
    EXPECT_EQ(got.removed, tc.want.removed) << tc.name;
    EXPECT_EQ(got.changed, tc.want.changed) << tc.name;
  }
}

// The guard only counts: no lists are made, the counts are the same.
TEST(SafeguardDiffTest, CountingAloneKeepsNoLists) {
  std::vector<std::string> before, after;
  for (int i = 0; i < 1000; ++i) before.push_back(fmt::format("u{};u{}@x.org;N;P;active\n", i, i));
  // Ids 300 to 999 are in both runs, 700 users. Those divisible by ten get position Q, which makes
  // 70 changed and 630 unchanged; ids 0 to 299 are gone and 1000 to 1299 are new, where a Q is no
  // change.
  for (int i = 300; i < 1300; ++i) {
    after.push_back(fmt::format("u{};u{}@x.org;N;{};active\n", i, i, i % 10 ? "P" : "Q"));
  }
  const std::vector<std::string_view> b(before.begin(), before.end());
  const std::vector<std::string_view> a(after.begin(), after.end());
  const SnapshotDiff diff = CompareUsers(UsersOfRecords(b).entries, UsersOfRecords(a).entries, false);
  EXPECT_EQ(diff.counts.added, 300u);
  EXPECT_EQ(diff.counts.removed, 300u);
  EXPECT_EQ(diff.counts.changed, 70u);
  EXPECT_EQ(diff.counts.unchanged, 630u);
  // The lists stay empty although 670 users differ, because the last argument of CompareUsers was
  // false.
  EXPECT_TRUE(diff.added.empty() && diff.removed.empty() && diff.changed.empty());
}

}  // namespace
}  // namespace krel::safeguard
