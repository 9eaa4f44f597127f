// sync::Run over fakes of its seams, as ninja tests its Builder over a fake
// CommandRunner: every fake writes what was asked of it into one journal, so
// that a case shows the road the run took and where it stopped.
#include "sync/run.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "logger/settings.h"
#include "status/app_status.h"
#include "support/log_capture.h"
#include "sync/package_format.h"

namespace krel::sync {
namespace {

using Journal = std::vector<std::string>;

provider::Entry Person(int i) {
  const std::string uid = fmt::format("u{}", i);
  return provider::Entry{"uid=" + uid + ",ou=users,dc=test", {{"uid", {uid}}, {"mail", {uid + "@a.org"}}}};
}

provider::PackEntries Pack(std::vector<provider::Entry> entries) { return provider::PackEntries{{}, std::move(entries), 0}; }

// Hands out its packs, in order, then the end; says in the journal when the
// run let go of it.
class PackReader : public provider::DirectoryReader {
 public:
  PackReader(std::vector<provider::PackEntries> packs, Journal& journal)
      : packs_(std::move(packs)), journal_(journal) {}
  ~PackReader() override { journal_.push_back("release"); }
  std::optional<provider::PackEntries> Next() override {
    if (next_ >= packs_.size()) return std::nullopt;
    return packs_[next_++];
  }

 private:
  std::vector<provider::PackEntries> packs_;
  std::size_t next_ = 0;
  Journal& journal_;
};

class FakeDirectory : public DirectorySource {
 public:
  explicit FakeDirectory(Journal& journal) : journal_(journal) {}
  base::Result<std::unique_ptr<provider::DirectoryReader>> Open(const base::ContextPtr&,
                                                                std::vector<provider::SearchParams> searches,
                                                                provider::ReadEvents events) override {
    journal_.push_back(fmt::format("open {} searches", searches.size()));
    if (open_error) return base::Fail(open_error);
    if (events.serving) events.serving("dc1.test:389");
    return std::make_unique<PackReader>(packs, journal_);
  }

  std::vector<provider::PackEntries> packs;
  base::Error open_error;

 private:
  Journal& journal_;
};

class FakeUploader : public Uploader {
 public:
  explicit FakeUploader(Journal& journal) : journal_(journal) {}
  base::Error Upload(int number, std::string_view package) override {
    journal_.push_back(fmt::format("upload {}", number));
    packages.emplace_back(package);
    return number == refuse_number ? refusal : base::Error();
  }

  int refuse_number = 0;  // none
  base::Error refusal = base::Error::New("unauthorized");
  std::vector<std::string> packages;

 private:
  Journal& journal_;
};

class FakeGuard : public SnapshotGuard {
 public:
  explicit FakeGuard(Journal& journal) : journal_(journal) {}
  void Take(std::string_view line) override { taken.emplace_back(line); }
  void Forget() override {
    journal_.push_back("forget");
    taken.clear();
  }
  base::Error Check(const safeguard::SnapshotRecords& records, metrics::RunTally& tally) override {
    journal_.push_back(fmt::format("check {}", records.count));
    checked = Walk(records);
    checked_id = records.sync_id;
    tally.compared = metrics::ComparedUsers{1, 2, 3};
    return check_error;
  }
  base::Error Commit(const safeguard::SnapshotRecords& records) override {
    journal_.push_back(fmt::format("commit {}", records.count));
    committed = Walk(records);
    committed_id = records.sync_id;
    return commit_error;
  }
  void Abandon() override { journal_.push_back("abandon"); }

  base::Error check_error;
  base::Error commit_error;
  std::vector<std::string> taken;
  std::vector<std::string> checked;
  std::vector<std::string> committed;
  std::string checked_id;
  std::string committed_id;

 private:
  static std::vector<std::string> Walk(const safeguard::SnapshotRecords& records) {
    std::vector<std::string> lines;
    EXPECT_FALSE(records.ForEachLine([&](std::string_view line) { lines.emplace_back(line); }));
    return lines;
  }
  Journal& journal_;
};

class FixedClock : public Clock {
 public:
  util::ZonedTime Now() const override { return *util::ParseRFC3339("2026-03-05T14:07:09+03:00"); }
};

// The record ids of a package.
std::vector<std::string> IdsOf(const std::string& package) {
  std::vector<std::string> ids;
  auto view = ReadPackage(package);
  EXPECT_TRUE(view) << view.error().Message();
  if (!view) return ids;
  for (const std::string& record : view->records) ids.push_back(record.substr(0, record.find(';')));
  return ids;
}

class SyncRunTest : public ::testing::Test {
 public:
  void SetUp() override {
    logger::SetHideTime(true);
    status::AppStatus::Instance().ResetForTest();
    entity::AttributeMapping mapping;
    mapping.user_id = "uid";
    mapping.email = "mail";
    plan_.searching = PlanSearches(
        {entity::LDAPSearching{{"a.org"}, {"ou=users"}, {"(uid=*)"}, entity::UserStatus::kActive, mapping}});
    // Two records a package: five users make three packages.
    plan_.packing.max_size = 409600;
    plan_.packing.max_records = 3;
    plan_.packing.cause = "sync-once";
    directory_.packs = {Pack({Person(1), Person(2), Person(3)}), Pack({Person(4), Person(5)})};
  }
  void TearDown() override { status::AppStatus::Instance().ResetForTest(); }

  base::Error Run(RunEnd end = RunEnd::kUploaded) {
    RunRecording recording(nullptr, logger::Parameterized("Sync"));
    RunRequest request;
    request.read_ctx = base::Background();
    request.end = end;
    request.recording = &recording;
    base::Error err = sync::Run(plan_, Seams{directory_, &uploader_, &guard_, clock_}, request);
    tally_ = recording.Tally();
    return err;
  }

  // What the status record holds of the one run; empty when none.
  static std::vector<status::syncItem> Recorded() {
    auto status = status::AppStatus::Instance().Snapshot();
    return status.syncs ? *status.syncs : std::vector<status::syncItem>{};
  }

  krel::testing::LogCapture log_;
  Journal journal_;
  RunPlan plan_;
  FakeDirectory directory_{journal_};
  FakeUploader uploader_{journal_};
  FakeGuard guard_{journal_};
  const FixedClock clock_;
  metrics::RunTally tally_;
};

TEST_F(SyncRunTest, TheMainRoadReadsChecksUploadsEveryPackageThenCommits) {
  ASSERT_FALSE(Run());
  EXPECT_EQ(journal_, (Journal{"open 1 searches", "release", "check 5", "upload 1", "upload 2", "upload 3",
                               "commit 5"}));
  // The guard took in every kept line, and walks the same lines in the same
  // order under the same run ID at both ends.
  ASSERT_EQ(guard_.taken.size(), 5u);
  EXPECT_EQ(guard_.checked, guard_.taken);
  EXPECT_EQ(guard_.committed, guard_.taken);
  EXPECT_EQ(guard_.checked_id, guard_.committed_id);

  ASSERT_EQ(uploader_.packages.size(), 3u);
  EXPECT_EQ(IdsOf(uploader_.packages[0]), (std::vector<std::string>{"u1", "u2"}));
  EXPECT_EQ(IdsOf(uploader_.packages[2]), (std::vector<std::string>{"u5"}));
  YAML::Node meta = YAML::Load(ReadPackage(uploader_.packages[1])->metadata);
  EXPECT_EQ(meta["sync_id"].as<std::string>(), guard_.checked_id);
  EXPECT_EQ(meta["created_at"].as<std::string>(), "2026-03-05T14:07:09+03:00");  // the clock's
  EXPECT_EQ(meta["total_batch"].as<int>(), 3);
  EXPECT_EQ(meta["cause"].as<std::string>(), "sync-once");

  EXPECT_EQ(tally_.users_read, 5u);
  EXPECT_EQ(tally_.packages_sent, 3u);
  EXPECT_EQ(tally_.records_sent, 5u);
  EXPECT_EQ(tally_.directory_server, "dc1.test:389");
  ASSERT_TRUE(tally_.compared);
  EXPECT_EQ(tally_.compared->removed, 2u);
  auto syncs = Recorded();
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].sync_id, guard_.checked_id);
  EXPECT_EQ(syncs[0].count, 5u);
  EXPECT_EQ(syncs[0].err, "");
}

// Each step that fails ends the run there: nothing after it is asked for, a
// failure before the upload sends nothing, and the run is recorded with the
// error whichever step it was.
TEST_F(SyncRunTest, EveryStepThatFailsEndsTheRunThere) {
  struct Case {
    std::string name;
    std::function<void(SyncRunTest&)> arrange;
    std::string err;  // the explanation the run ends with
    Journal journal;
    std::size_t uploaded;
    bool packaged;  // recorded under the run's own ID
  };
  const Case cases[] = {
      {"the directory cannot be opened",
       [](SyncRunTest& t) { t.directory_.open_error = base::Error::New("ldap: no connection to dc1.test:389"); },
       "ldap: no connection to dc1.test:389", {"open 1 searches"}, 0, false},
      {"the read fails half-way",
       [](SyncRunTest& t) {
         t.directory_.packs.insert(t.directory_.packs.begin() + 1,
                                   provider::PackEntries{base::Error::New("server went away"), {}, 0});
       },
       "server went away", {"open 1 searches", "release"}, 0, false},
      {"the safeguard refuses the snapshot",
       [](SyncRunTest& t) { t.guard_.check_error = base::Error::New("safeguard refused the snapshot"); },
       "safeguard refused the snapshot", {"open 1 searches", "release", "check 5"}, 0, true},
      {"an upload fails after an accepted one",
       [](SyncRunTest& t) { t.uploader_.refuse_number = 2; },
       "package 2 of 3: unauthorized", {"open 1 searches", "release", "check 5", "upload 1", "upload 2", "abandon"}, 2,
       true},
      {"the commit fails once every package went",
       [](SyncRunTest& t) { t.guard_.commit_error = base::Error::New("the state cannot be written"); },
       "the state cannot be written",
       {"open 1 searches", "release", "check 5", "upload 1", "upload 2", "upload 3", "commit 5"}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    journal_.clear();
    directory_.open_error = {};
    uploader_.refuse_number = 0;
    uploader_.packages.clear();
    guard_.check_error = {};
    guard_.commit_error = {};
    guard_.taken.clear();
    c.arrange(*this);
    base::Error err = Run();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Explanation(), c.err);
    EXPECT_EQ(journal_, c.journal);
    EXPECT_EQ(uploader_.packages.size(), c.uploaded);
    EXPECT_EQ(tally_.packaged.has_value(), c.packaged);
    auto syncs = Recorded();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].err, err.Message());
    if (c.packaged) {
      EXPECT_EQ(syncs[0].sync_id, guard_.checked_id);
    }
  }
}

TEST_F(SyncRunTest, APreviewStopsAfterTheCheckWithNothingUploadedOrCommitted) {
  ASSERT_FALSE(Run(RunEnd::kChecked));
  EXPECT_EQ(journal_, (Journal{"open 1 searches", "release", "check 5"}));
  EXPECT_TRUE(uploader_.packages.empty());
  EXPECT_EQ(guard_.checked.size(), 5u);
  EXPECT_EQ(tally_.packages_built, 0u);
}

// A read that starts again on another server drops what came before, in the
// batches and in the guard alike: every user is in the snapshot once.
TEST_F(SyncRunTest, ARestartedReadIsForgottenByTheGuardToo) {
  directory_.packs.insert(directory_.packs.begin() + 1, provider::PackEntries{{}, {}, 0, true});
  ASSERT_FALSE(Run());
  EXPECT_EQ(journal_, (Journal{"open 1 searches", "forget", "release", "check 2", "upload 1", "commit 2"}));
  EXPECT_EQ(guard_.checked, guard_.taken);
  ASSERT_EQ(uploader_.packages.size(), 1u);
  EXPECT_EQ(IdsOf(uploader_.packages[0]), (std::vector<std::string>{"u4", "u5"}));
}

}  // namespace
}  // namespace krel::sync
