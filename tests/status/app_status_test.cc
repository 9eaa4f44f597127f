/*
 * Checks the process-wide record of sync runs and its JSON form. Runs are added to a single shared
 * instance that keeps the latest five; Snapshot gives a view of it, ToJSON writes that view and
 * AppStatusFromJSON reads one back, refusing values of the wrong kind or range. Since the instance
 * outlives each test, the fixture must reset it around every one.
 */
#include "status/app_status.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

namespace krel::status {
namespace {

// The text must be valid RFC 3339, as the result is dereferenced without a check.
util::ZonedTime At(const char* text) { return *util::ParseRFC3339(text); }

class AppStatusTest : public ::testing::Test {
 protected:
  void SetUp() override { AppStatus::Instance().ResetForTest(); }
  // Reset here as well as in SetUp, so that tests of other fixtures in the same process do not
  // find these runs.
  void TearDown() override { AppStatus::Instance().ResetForTest(); }
  AppStatus& status_ = AppStatus::Instance();
};

TEST_F(AppStatusTest, ZeroedRecordHasNullSyncs) {
  EXPECT_EQ(ToJSON(status_.Snapshot()).dump(),
            R"({"is_running":false,"start_at":"0001-01-01T00:00:00Z","syncs":null})");
}

TEST_F(AppStatusTest, JsonKeysOrderTimesAndErrors) {
  // The offset and the fraction must come out as they went in: +03:00 is not turned into UTC and
  // .25 is not padded. An empty error becomes an empty string, not null.
  status_.AddSync(At("2026-03-05T14:07:09.25+03:00"), 1500, {}, "0b9c3f1e-2d4a-4c5b-9e6f-7a8b9c0d1e2f");
  status_.AddSync(At("2026-03-05T15:00:00Z"), 0, base::Error::New("unauthorized"),
                  "1b9c3f1e-2d4a-4c5b-9e6f-7a8b9c0d1e2f");
  EXPECT_EQ(ToJSON(status_.Snapshot()).dump(),
            R"({"is_running":false,"start_at":"0001-01-01T00:00:00Z","syncs":[)"
            R"({"create_at":"2026-03-05T14:07:09.25+03:00","count":1500,"err":"","sync_id":"0b9c3f1e-2d4a-4c5b-9e6f-7a8b9c0d1e2f"},)"
            R"({"create_at":"2026-03-05T15:00:00Z","count":0,"err":"unauthorized","sync_id":"1b9c3f1e-2d4a-4c5b-9e6f-7a8b9c0d1e2f"}]})");
}

TEST_F(AppStatusTest, KeepsTheLastFiveOldestFirst) {
  for (int i = 1; i <= 6; ++i) status_.AddSync(util::ZonedTime::Now(), static_cast<std::uint32_t>(i), {}, "id");
  auto snap = status_.Snapshot();
  ASSERT_TRUE(snap.syncs);
  ASSERT_EQ(snap.syncs->size(), 5u);
  // Counts 1 to 6 were added and 1 was dropped, so index 0 holds 2 and index 4 holds 6.
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ((*snap.syncs)[i].count, i + 2);
}

TEST_F(AppStatusTest, SetOnSyncMarksRunningNow) {
  auto before = std::chrono::system_clock::now();
  status_.SetOnSync();
  auto snap = status_.Snapshot();
  EXPECT_TRUE(snap.is_running);
  // The second of slack allows for a start time slightly earlier than the clock reading above.
  EXPECT_GE(snap.start_at.TimePoint(), before - std::chrono::seconds(1));
}

TEST_F(AppStatusTest, JsonRoundTrip) {
  status_.SetOnSync();
  // Nine fractional digits, a negative offset and quotes in the error are the parts most easily
  // lost on the way through JSON.
  status_.AddSync(At("2026-01-02T03:04:05.000000007-08:00"), 7, base::Error::New("boom \"quoted\""), "x");
  auto snap = status_.Snapshot();
  auto back = AppStatusFromJSON(nlohmann::json::parse(ToJSON(snap).dump()));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->is_running, snap.is_running);
  EXPECT_EQ(back->start_at, snap.start_at);
  ASSERT_TRUE(back->syncs);
  EXPECT_EQ((*back->syncs)[0].create_at, (*snap.syncs)[0].create_at);
  EXPECT_EQ((*back->syncs)[0].err, "boom \"quoted\"");

  // start_at is missing here and that is accepted; a null list stays absent instead of becoming an
  // empty one.
  auto null_syncs = AppStatusFromJSON(nlohmann::json::parse(R"({"is_running":true,"syncs":null})"));
  ASSERT_TRUE(null_syncs);
  EXPECT_FALSE(null_syncs->syncs);
  EXPECT_FALSE(AppStatusFromJSON(nlohmann::json::parse(R"({"start_at":"yesterday"})")));
  EXPECT_FALSE(AppStatusFromJSON(nlohmann::json::parse(R"({"syncs":[{"count":"many"}]})")));
}

// The reply comes from a socket: a count that is no user count is refused,
// however far out of range, rather than cast into one.
TEST_F(AppStatusTest, CountsThatDoNotFitAreRefused) {
  // 4294967296 is 2^32, one more than a 32-bit count holds. 18446744073709551616 is 2^64, too
  // large even for a 64-bit integer, so the JSON parser delivers it as a floating-point number, as
  // it does 1e300 and 2.5.
  for (const char* count : {"1e300", "-1e300", "-5", "4294967296", "18446744073709551616", "2.5"}) {
    SCOPED_TRACE(count);
    // Doubled braces are literal ones to fmt. The count goes in as bare text, so the parser picks
    // its number type just as it would for a real reply.
    auto status = AppStatusFromJSON(nlohmann::json::parse(fmt::format(R"({{"syncs":[{{"count":{}}}]}})", count)));
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Message().starts_with("status: count ")) << status.error().Message();
  }
  // Both ends of the allowed range must be accepted and keep their exact value.
  for (const char* count : {"0", "4294967295"}) {
    SCOPED_TRACE(count);
    auto status = AppStatusFromJSON(nlohmann::json::parse(fmt::format(R"({{"syncs":[{{"count":{}}}]}})", count)));
    ASSERT_TRUE(status) << status.error().Message();
    EXPECT_EQ(std::to_string((*status->syncs)[0].count), count);
  }
}

// Four threads add 2000 runs in total while this one takes snapshots, so the cap of five must hold
// at every moment and not just at the end.
TEST_F(AppStatusTest, ConcurrentRunsAndSnapshots) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([this] {
      for (int i = 0; i < 500; ++i) status_.AddSync(util::ZonedTime::Now(), 1, {}, "id");
    });
  }
  for (int i = 0; i < 500; ++i) {
    auto snap = status_.Snapshot();
    // The list is absent until the first writer has added a run.
    if (snap.syncs) {
      ASSERT_LE(snap.syncs->size(), 5u);
    }
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(status_.Snapshot().syncs->size(), 5u);
}

}  // namespace
}  // namespace krel::status
