// The lists a preview shows, end to end through the guards a run and a
// preview give the run: a guarded run takes its users in line by line
// and writes the next state from walks over its lines; the preview that
// follows finds the removed users in that state's file and the added and
// changed ones by walking its own lines, in an order unlike the table's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "config/config_text.h"
#include "safeguard/snapshot_guard.h"
#include "safeguard/snapshot_preview.h"
#include "support/temp_dir.h"

namespace krel::safeguard {
namespace {

using krel::testing::TempDir;

std::string Line(const std::string& id, const std::string& name) {
  return fmt::format("{};{}@pelloran.local;{};Tester;active\n", id, id, name);
}

// The run's lines taken in one by one, as the run hands them on.
template <typename Guard>
void Feed(Guard& guard, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) guard.Take(line);
}

// The safeguard section of `cfg`, which has one.
config::Safeguard SettingsOf(const config::General& cfg) { return **cfg.ResolveSafeguard(); }

std::vector<std::string> Ids(const std::vector<PreviewUser>& users) {
  std::vector<std::string> ids;
  for (const PreviewUser& u : users) ids.push_back(u.id);
  return ids;
}

TEST(SafeguardPreviewListsTest, TheFirstUsersByIdOfEveryListComeFromWalksInTheRunsOrder) {
  TempDir dir;
  const std::string state_file = (dir.Dir() / "state.json").string();
  const config::General cfg = config::testing::ParseConfig("safeguard: {state_file: " + state_file + "}");

  // 40 users, in an order unlike their ids'.
  std::vector<std::string> first;
  for (int i = 0; i < 40; ++i) {
    const int k = i * 7 % 40;
    first.push_back(Line(fmt::format("u{:02}", k), fmt::format("User {}", k)));
  }
  {
    auto run = RunGuard::Open(SettingsOf(cfg), true);
    ASSERT_TRUE(run) << run.error().Message();
    Feed(*run, first);
    std::vector<std::string_view> views(first.begin(), first.end());
    const std::string sync_id = "run-one";
    // A restarted read: what was taken before it is forgotten.
    run->Forget();
    Feed(*run, first);
    metrics::RunTally tally;
    const SnapshotRecords records(sync_id, views);
    ASSERT_FALSE(run->Check(records, tally));
    ASSERT_FALSE(run->Commit(records));
  }

  // Five gone, four renamed, seven new; the new ones first, in reverse.
  std::vector<std::string> next;
  for (int k = 6; k >= 0; --k) next.push_back(Line(fmt::format("n{:02}", k), "New"));
  for (int i = 39; i >= 0; --i) {
    if (i % 5 == 0 && i >= 5 && i <= 25) continue;
    const bool renamed = i == 1 || i == 3 || i == 30 || i == 31;
    next.push_back(Line(fmt::format("u{:02}", i), renamed ? fmt::format("Renamed {}", i) : fmt::format("User {}", i)));
  }
  std::vector<std::string_view> views(next.begin(), next.end());
  for (const std::size_t limit : {std::size_t{3}, std::size_t{0}}) {
    auto preview = PreviewGuard::Open(SettingsOf(cfg), limit);
    ASSERT_TRUE(preview) << preview.error().Message();
    Feed(*preview, next);
    metrics::RunTally tally;
    base::Error checked = preview->Check(SnapshotRecords("preview", views), tally);
    ASSERT_FALSE(checked) << checked.Message();
    ASSERT_TRUE(preview->Report());
    const PreviewReport& report = *preview->Report();
    EXPECT_EQ(report.counts.added, 7u);
    EXPECT_EQ(report.counts.removed, 5u);
    EXPECT_EQ(report.counts.changed, 4u);
    EXPECT_EQ(report.counts.unchanged, 31u);
    if (limit == 3) {
      EXPECT_EQ(Ids(report.added), (std::vector<std::string>{"n00", "n01", "n02"}));
      EXPECT_EQ(Ids(report.removed), (std::vector<std::string>{"u05", "u10", "u15"}));
      EXPECT_EQ(Ids(report.changed), (std::vector<std::string>{"u01", "u03", "u30"}));
    } else {
      EXPECT_EQ(Ids(report.added), (std::vector<std::string>{"n00", "n01", "n02", "n03", "n04", "n05", "n06"}));
      EXPECT_EQ(Ids(report.removed), (std::vector<std::string>{"u05", "u10", "u15", "u20", "u25"}));
      EXPECT_EQ(Ids(report.changed), (std::vector<std::string>{"u01", "u03", "u30", "u31"}));
    }
    ASSERT_FALSE(report.removed.empty());
    EXPECT_EQ(report.removed[0].email, "u05@pelloran.local");
    ASSERT_FALSE(report.changed.empty());
    EXPECT_EQ(report.changed[0].email, "u01@pelloran.local");
    EXPECT_EQ(report.changed[0].changed,
              (std::vector<std::pair<std::string, std::string>>{{"name", "Renamed 1"}}));
  }

  // A preview whose intake missed lines says so rather than compare.
  auto preview = PreviewGuard::Open(SettingsOf(cfg), 3);
  ASSERT_TRUE(preview);
  metrics::RunTally tally;
  base::Error err = preview->Check(SnapshotRecords("preview", views), tally);
  EXPECT_EQ(err.Message(), "the preview took in 0 record lines of the 42 in the snapshot");
}

}  // namespace
}  // namespace krel::safeguard
