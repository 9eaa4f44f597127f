// A run's owner adds every finished run to the process-wide status record:
// with the batches' ID, time and count once packing started, with an ID
// of its own and no records when the run failed before.
#include "sync/recording.h"

#include <gtest/gtest.h>

#include <regex>

#include "status/app_status.h"
#include "support/log_capture.h"

namespace krel::sync {
namespace {

// The 4 opening the third group is the version, and 8, 9, a or b opening the fourth is the
// variant.
const std::regex kUUIDv4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

class RunRecordingTest : public ::testing::Test {
 protected:
  // The status record belongs to the process, so it is reset on both sides of a test: earlier runs
  // must not be counted here, nor these runs elsewhere.
  void SetUp() override { status::AppStatus::Instance().ResetForTest(); }
  void TearDown() override { status::AppStatus::Instance().ResetForTest(); }

  static std::vector<status::syncItem> Recorded() {
    auto status = status::AppStatus::Instance().Snapshot();
    // The list may be absent; an empty one stands in for it, so a missing record fails a size
    // check instead of being dereferenced.
    return status.syncs ? *status.syncs : std::vector<status::syncItem>{};
  }

  krel::testing::LogCapture log_;
  const logger::Parameterized run_log_{"Sync"};
};

TEST_F(RunRecordingTest, PackagedRunIsRecordedWithTheProcessorsValues) {
  // The offset is part of the check: the recorded time must format back with +03:00, not as the
  // same instant in UTC.
  const util::ZonedTime created = *util::ParseRFC3339("2026-03-05T14:07:09+03:00");
  struct Case {
    std::string name;
    std::uint32_t handed_on;
    base::Error err;
  };
  const Case cases[] = {
      {"success", 2000, {}},
      {"failed upload: the failed batch counts", 998, base::Error::New("unauthorized")},
      {"refused before sending", 0, base::Error::New("refused")},
  };
  for (const Case& c : cases) {
    status::AppStatus::Instance().ResetForTest();
    {
      // The inner block destroys the run before the record is read. Finding one entry afterwards
      // shows that the destructor adds nothing once Finish was called.
      RunRecording run(nullptr, run_log_);
      run.Tally().records = 5000;  // what was read is not what was handed on
      // Filling `packaged` is what gives the record this ID, time and count; the next test leaves
      // it unset.
      run.Tally().packaged = metrics::PackagedRun{"0b9c3f1e-2d4a-4c5b-9e6f-7a8b9c0d1e2f", created, c.handed_on};
      EXPECT_EQ(run.Finish(c.err).Message(), c.err.Message()) << c.name;
    }
    auto syncs = Recorded();
    ASSERT_EQ(syncs.size(), 1u) << c.name;
    EXPECT_EQ(syncs[0].count, c.handed_on) << c.name;
    EXPECT_EQ(syncs[0].err, c.err.Message()) << c.name;
    EXPECT_EQ(syncs[0].sync_id, "0b9c3f1e-2d4a-4c5b-9e6f-7a8b9c0d1e2f") << c.name;
    EXPECT_EQ(util::FormatRFC3339(syncs[0].create_at), "2026-03-05T14:07:09+03:00") << c.name;
  }
}

TEST_F(RunRecordingTest, RunThatFailedBeforePackingGetsAnIdOfItsOwn) {
  // Taken before both runs are constructed, because an unpackaged run is recorded with its start.
  // The comparison below is in whole seconds, as the record keeps them.
  const auto before = std::chrono::system_clock::now();
  RunRecording first(nullptr, run_log_);
  RunRecording second(nullptr, run_log_);
  (void)first.Finish(base::Error::New("Can't contact LDAP server"));
  (void)second.Finish(base::Error::New("context deadline exceeded"));
  const auto after = std::chrono::system_clock::now();

  auto syncs = Recorded();
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0].err, "Can't contact LDAP server");
  EXPECT_EQ(syncs[1].err, "context deadline exceeded");
  for (const status::syncItem& item : syncs) {
    EXPECT_EQ(item.count, 0u);
    EXPECT_TRUE(std::regex_match(item.sync_id, kUUIDv4)) << item.sync_id;
    // The run's start stands for its time.
    EXPECT_GE(item.create_at.unix_seconds, std::chrono::system_clock::to_time_t(before));
    EXPECT_LE(item.create_at.unix_seconds, std::chrono::system_clock::to_time_t(after));
  }
  EXPECT_NE(syncs[0].sync_id, syncs[1].sync_id);
}

TEST_F(RunRecordingTest, EveryRunIsRecordedOnceWhicheverWayItEnds) {
  {
    // The first Finish settles the entry, so "late" must not show up. The abandoned run below is
    // recorded by its destructor, which is why both sit in blocks that close before Recorded is
    // called.
    RunRecording finished_twice(nullptr, run_log_);
    (void)finished_twice.Finish({});
    (void)finished_twice.Finish(base::Error::New("late"));
  }
  { RunRecording abandoned(nullptr, run_log_); }
  auto syncs = Recorded();
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0].err, "");
  EXPECT_EQ(syncs[1].err, "the run ended without a result");
}

}  // namespace
}  // namespace krel::sync
