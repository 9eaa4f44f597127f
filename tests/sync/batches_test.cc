/*
 * Checks how record lines become batches and batches become numbered packages. Most tests build a
 * Batches with ForRun, add lines, and let RunAll pass the packages through SendPackages to a
 * handler that collects them; ReadPackage and a YAML parser then take them apart again. The
 * fixture holds what a run shares: the package options, the tally of what was handed on, and the
 * captured log. Limits are chosen so that one of them, records or bytes, decides where a batch
 * ends.
 */
#include "sync/batches.h"
#include "sync/packages.h"

#include <gtest/gtest.h>

#include <regex>

#include <yaml-cpp/yaml.h>

#include "constant/constant.h"
#include "sync/package_format.h"
#include "support/log_capture.h"

namespace krel::sync {
namespace {

using krel::testing::LogCapture;

struct Handed {
  int number;
  std::string package;
};

BatchOptions Options(std::uint32_t max_size, std::uint32_t max_records) {
  BatchOptions o;
  o.upload_data_max_size = max_size;
  o.upload_data_max_records = max_records;
  return o;
}

// What the packages of the tests below carry.
PackageOptions Packages() {
  PackageOptions o;
  o.created_at = util::ZonedTime::Now();
  // Out of order and with a duplicate on purpose: the metadata must give "a.org b.org".
  o.domains = {"b.org", "a.org", "b.org"};
  o.cause_sync = "sync-once";
  return o;
}

// A record line of `size` bytes, newline included, or its natural length if that is not smaller.
// Line(0) has 29 bytes; Line(0, 100) gets 71 x's after its 28 characters, and the newline makes
// 100.
std::string Line(int i, std::size_t size = 0) {
  std::string line = "id" + std::to_string(i) + ";u" + std::to_string(i) + "@a.org;Name;Pos;active";
  if (size > line.size() + 1) line += std::string(size - line.size() - 1, 'x');
  return line + "\n";
}

class BatchesTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetHideTime(true); }

  // Collects the packages in the order they are handed on. The handler here always succeeds, so an
  // error comes from the steps before it, and the packages handed on earlier are still returned. A
  // caller that passes no `err_out` notices a failure by the packages it misses.
  std::vector<Handed> RunAll(const Batches& p, base::Error* err_out = nullptr) {
    std::vector<Handed> handed;
    base::Error err = SendPackages(p, packages_, tally_, [&](int n, const std::string& pkg) {
      handed.push_back({n, pkg});
      return base::Error{};
    });
    if (err_out) *err_out = err;
    return handed;
  }
  LogCapture log_;
  // gtest builds a new fixture for each test, so `packaged` does not carry over from the run of
  // another test.
  metrics::RunTally tally_;  // what the run's owner records in the status
  PackageOptions packages_ = Packages();
};

// Even without records there is something to send: one package with the column line and metadata
// that says 0 records, batch 1 of 1. The checks here read the raw bytes and do not use
// ReadPackage, so they pin the layout itself.
TEST_F(BatchesTest, EmptyRunGivesOneEmptyPackage) {
  auto p = Batches::ForRun(Options(409600, 500));
  ASSERT_TRUE(p);
  base::Error err;
  auto handed = RunAll(*p, &err);
  ASSERT_FALSE(err);
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].number, 1);
  const std::string& pkg = handed[0].package;

  ASSERT_GE(pkg.size(), 5u);
  EXPECT_EQ(pkg[0], 1);
  EXPECT_EQ(pkg[1], 0);
  EXPECT_EQ(pkg[2], 0);
  // The metadata length, low byte first: 300 is stored as 44 and 1, and 44 | 1 << 8 gives 300
  // back. Without the casts a byte from 0x80 up would turn negative where char is signed.
  const std::size_t m = static_cast<unsigned char>(pkg[3]) | (static_cast<unsigned char>(pkg[4]) << 8);
  // 35 is the 5 bytes before the metadata plus the 30 bytes of the column line, its newline
  // included.
  EXPECT_EQ(pkg.size(), 35 + m);
  EXPECT_EQ(pkg.substr(5 + m), "id;email;name;position;status\n");

  YAML::Node meta = YAML::Load(pkg.substr(5, m));
  std::vector<std::string> keys;
  for (const auto& kv : meta) keys.push_back(kv.first.as<std::string>());
  // yaml-cpp walks a loaded map in the order of the text, so this checks the order of the keys as
  // well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"sign", "sync_id", "sync_type", "created_at", "current_batch",
                                            "total_batch", "records", "is_last", "domain_name", "app_version",
                                            "cause", "future_schedules"}));
  EXPECT_FALSE(meta["sign"].as<bool>());
  EXPECT_EQ(meta["sync_id"].as<std::string>(), p->SyncID());
  EXPECT_EQ(meta["sync_type"].as<std::string>(), "all");
  EXPECT_TRUE(std::regex_match(meta["created_at"].as<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")));
  EXPECT_EQ(meta["current_batch"].as<std::uint32_t>(), 1u);
  EXPECT_EQ(meta["total_batch"].as<std::uint32_t>(), 1u);
  EXPECT_EQ(meta["records"].as<std::uint32_t>(), 0u);
  EXPECT_TRUE(meta["is_last"].as<bool>());
  EXPECT_EQ(meta["domain_name"].as<std::string>(), "a.org b.org");  // each domain once
  EXPECT_EQ(meta["app_version"].as<std::string>(), "1.2.0");
  EXPECT_EQ(meta["cause"].as<std::string>(), "sync-once");
  EXPECT_TRUE(meta["future_schedules"].IsSequence());
  EXPECT_EQ(meta["future_schedules"].size(), 0u);
  // Numbers and switches are plain scalars, texts are quoted.
  EXPECT_EQ(meta["records"].Tag(), "?");
  EXPECT_EQ(meta["is_last"].Tag(), "?");
  EXPECT_EQ(meta["created_at"].Tag(), "!");

  ASSERT_TRUE(tally_.packaged);
  // The column line is not counted as a record.
  EXPECT_EQ(tally_.packaged->records_handed_on, 0u);
  EXPECT_EQ(tally_.packaged->sync_id, p->SyncID());
  EXPECT_EQ(util::FormatRFC3339(tally_.packaged->created_at), meta["created_at"].as<std::string>());
}

TEST_F(BatchesTest, RecordLimitKeepsOneBelowTheSetting) {
  // 1200 of these lines take about 42 kB, far below the byte limit, so the record limit alone
  // splits them.
  auto p = Batches::ForRun(Options(4194304, 500));
  for (int i = 0; i < 1200; ++i) ASSERT_FALSE(p->AddToBatch(Line(i)));
  auto handed = RunAll(*p);
  ASSERT_EQ(handed.size(), 3u);
  // A setting of 500 puts 499 records in a batch: 499 + 499 + 202 = 1200.
  const std::uint32_t want[] = {499, 499, 202};
  int next = 0;
  for (std::size_t b = 0; b < 3; ++b) {
    EXPECT_EQ(handed[b].number, static_cast<int>(b + 1));
    auto view = ReadPackage(handed[b].package);
    ASSERT_TRUE(view) << view.error().Message();
    YAML::Node meta = YAML::Load(view->metadata);
    EXPECT_EQ(meta["records"].as<std::uint32_t>(), want[b]);
    EXPECT_EQ(meta["current_batch"].as<std::uint32_t>(), b + 1);
    EXPECT_EQ(meta["total_batch"].as<std::uint32_t>(), 3u);
    EXPECT_EQ(meta["is_last"].as<bool>(), b == 2);
    ASSERT_EQ(view->records.size(), want[b]);
    // `next` runs on across the packages, so a line lost, repeated or moved at a batch boundary
    // fails here too.
    for (const std::string& r : view->records) ASSERT_EQ(r + "\n", Line(next++));  // order kept, none split
  }
  EXPECT_EQ(tally_.packaged->records_handed_on, 1200u);
}

// A read that starts again forgets the batches already spooled: only the
// second read's lines reach the packages, numbered from one.
TEST_F(BatchesTest, ARestartedReadLeavesNothingOfTheFirstInThePackages) {
  auto p = Batches::ForRun(Options(409600, 500));
  // Leaves two full batches in the spool and 202 lines in memory; DropBatches has to forget both
  // kinds.
  for (int i = 0; i < 1200; ++i) ASSERT_FALSE(p->AddToBatch(Line(i)));
  p->DropBatches();
  for (int i = 5000; i < 5600; ++i) ASSERT_FALSE(p->AddToBatch(Line(i)));
  base::Error err;
  auto handed = RunAll(*p, &err);
  ASSERT_FALSE(err) << err.Message();
  // The second read's 600 lines make 499 + 101.
  ASSERT_EQ(handed.size(), 2u);
  int next = 5000;
  for (const Handed& h : handed) {
    auto view = ReadPackage(h.package);
    ASSERT_TRUE(view) << view.error().Message();
    EXPECT_EQ(YAML::Load(view->metadata)["total_batch"].as<std::uint32_t>(), 2u);
    for (const std::string& r : view->records) ASSERT_EQ(r + "\n", Line(next++));
  }
  // The loop above compares the lines that are there; this catches lines missing at the end.
  EXPECT_EQ(next, 5600);
}

// The walk of the lines hands on, as often as it is taken, the lines of the
// read that counts, in order, across the spooled batches and the one in
// memory; a line refused for its size is not among them.
TEST_F(BatchesTest, TheWalkHandsOnTheLinesOfTheReadThatCountsAcrossTheSpool) {
  auto p = Batches::ForRun(Options(409600, 500));
  // One batch of 499 is spooled and 201 lines are in memory when the read starts again.
  for (int i = 0; i < 700; ++i) ASSERT_FALSE(p->AddToBatch(Line(i)));
  p->DropBatches();
  std::vector<std::string> taken;
  for (int i = 5000; i < 6100; ++i) {
    ASSERT_FALSE(p->AddToBatch(Line(i)));
    taken.push_back(Line(i));
  }
  // One byte above the limit, so it is refused, and the count below stays at the 1100 lines taken
  // since the restart.
  EXPECT_TRUE(p->AddToBatch(Line(1, 409601)));
  EXPECT_EQ(p->RecordCount(), 1100u);
  std::vector<std::string> walked;
  // Two walks, with the list cleared before each: what is compared is the second, which would come
  // out short if the first used up the batches.
  for (int walk = 0; walk < 2; ++walk) {
    walked.clear();
    ASSERT_FALSE(p->ForEachLine([&](std::string_view line) { walked.emplace_back(line); }));
  }
  EXPECT_EQ(walked, taken);
  base::Error err;
  auto handed = RunAll(*p, &err);
  ASSERT_FALSE(err) << err.Message();
  // The walks took nothing from the run either: 1100 lines still give 499 + 499 + 102.
  ASSERT_EQ(handed.size(), 3u);
}

// A spool that cannot be made fails the line that fills the first batch,
// with the spool's error: the caller stops the run before anything is sent.
TEST_F(BatchesTest, ASpoolThatCannotBeMadeFailsTheFullBatch) {
  BatchOptions o = Options(409600, 500);
  o.spool_directory = "/nonexistent/spool";
  auto p = Batches::ForRun(o);
  // Making the run succeeds although the directory is missing, because the spool's file is made
  // with the first batch that goes there.
  ASSERT_TRUE(p);
  // These 499 lines stay in memory. The 500th opens a second batch, which first sends the full one
  // to the spool.
  for (int i = 0; i < 499; ++i) ASSERT_FALSE(p->AddToBatch(Line(i)));
  base::Error err = p->AddToBatch(Line(499));
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrSpoolFailed()));
  EXPECT_EQ(err.Message(), "batch spool: making the unlinked temporary file in /nonexistent/spool: No such file or "
                           "directory; nothing was sent");
  EXPECT_NE(log_.Text().find("[ERRO] Processor.AddToBatch.spool.Append: batch spool: making"), std::string::npos)
      << log_.Text();
}

// Sizes are those of whole lines with their newline. Two lines of 204800 bytes add up to 409600
// and share a batch; with 204801 for the second the sum is 409601 and it gets its own. The column
// line does not use up this room, or a record of 409600 bytes would not fit.
TEST_F(BatchesTest, ByteLimitExactFitAndOneMore) {
  constexpr std::uint32_t kCap = 409600;
  struct Case {
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> want_records_per_batch;
  };
  const Case cases[] = {
      {{kCap / 2, kCap / 2}, {2}},              // exactly fills the room
      {{kCap / 2, kCap / 2 + 1}, {1, 1}},       // one byte more opens a new batch
      {{kCap}, {1}},                            // a record as large as a batch
      {{kCap + 1, 100}, {1}},                   // too large: refused, nothing of it added
      {{kCap + 1}, {0}},                        // refused first record: the empty batch stays
  };
  for (const Case& c : cases) {
    // A record limit far above these cases, so that bytes alone decide.
    auto p = Batches::ForRun(Options(kCap, 100000));
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      base::Error err = p->AddToBatch(Line(static_cast<int>(i), c.sizes[i]));
      if (c.sizes[i] <= kCap) {
        EXPECT_FALSE(err) << err.Message();
        continue;
      }
      // The caller is told, with the sizes, so that it can stop the run.
      EXPECT_EQ(err.Message(), "data size [409601] exceeds batch capacity [409600] (upload_file_max_size)");
    }
    auto handed = RunAll(*p);
    ASSERT_EQ(handed.size(), c.want_records_per_batch.size());
    for (std::size_t b = 0; b < handed.size(); ++b) {
      auto view = ReadPackage(handed[b].package);
      ASSERT_TRUE(view);
      EXPECT_EQ(view->records.size(), c.want_records_per_batch[b]);
    }
  }
}

// The 1200 lines make three packages and the handler refuses the second, so the third must not
// reach it.
TEST_F(BatchesTest, HandlerFailureStopsTheRunWithItsBatchCounted) {
  auto p = Batches::ForRun(Options(4194304, 500));
  for (int i = 0; i < 1200; ++i) ASSERT_FALSE(p->AddToBatch(Line(i)));
  const base::Error unauthorized = base::Error::New("unauthorized");
  std::vector<int> numbers;
  base::Error err = SendPackages(*p, packages_, tally_, [&](int n, const std::string&) {
    numbers.push_back(n);
    return n == 2 ? unauthorized : base::Error{};
  });
  // The caller still gets the handler's own error, with its message unchanged; the package number
  // is added to the explanation alone.
  EXPECT_TRUE(err.Is(unauthorized));
  EXPECT_EQ(err.Message(), "unauthorized");
  // The operator is told which package it was.
  EXPECT_EQ(err.Explanation(), "package 2 of 3: unauthorized");
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  // The batch that failed counts as handed on.
  ASSERT_TRUE(tally_.packaged);
  // Two batches of 499, the refused one included.
  EXPECT_EQ(tally_.packaged->records_handed_on, 998u);
  EXPECT_NE(log_.Text().find("Processor.Handling.handler.NESTED: unauthorized"), std::string::npos);
}

TEST_F(BatchesTest, EncryptionWrapsEveryPackageAndItsFailureStops) {
  int calls = 0;
  packages_.seal = [&](std::string& pkg) -> base::Error {
    // 600 lines make two packages, so the second call fails the last one, and the handler must not
    // be given that package unsealed.
    if (++calls == 2) return base::Error::New("empty data");
    pkg.insert(0, "sealed:");
    return {};
  };
  auto p = Batches::ForRun(Options(409600, 500));
  for (int i = 0; i < 600; ++i) ASSERT_FALSE(p->AddToBatch(Line(i)));
  base::Error err;
  auto handed = RunAll(*p, &err);
  ASSERT_EQ(handed.size(), 1u);
  // The package's leading byte 1 follows the prefix: the seal got the complete package, not just
  // its records.
  EXPECT_TRUE(handed[0].package.starts_with("sealed:\x01"));
  EXPECT_EQ(err.Message(), "empty data");
  EXPECT_NE(log_.Text().find("[ERRO] Processor.Handling.encryptor.Encrypt: empty data"), std::string::npos);
}

TEST_F(BatchesTest, OversizedMetadataIsRefused) {
  // The names differ, so dropping duplicates does not shorten the list; they come to 58890
  // characters without separators. No record is needed, as the one empty package already carries
  // them all.
  for (int i = 0; i < 2000; ++i) packages_.domains.push_back("domain-number-" + std::to_string(i) + ".example.org");
  auto p = Batches::ForRun(Options(409600, 500));
  base::Error err;
  auto handed = RunAll(*p, &err);
  EXPECT_TRUE(handed.empty());
  EXPECT_TRUE(err.Is(constant::ErrMaximumMetadataSizeExceeded()));
  EXPECT_NE(log_.Text().find("[ERRO] Processor.packing.meta.toByte: maximum metadata size exceeded"),
            std::string::npos);
  EXPECT_EQ(err.Message(), "maximum metadata size exceeded");
  // Packing had started: the run is the batches', with their ID.
  ASSERT_TRUE(tally_.packaged);
  EXPECT_EQ(tally_.packaged->sync_id, p->SyncID());
}

TEST_F(BatchesTest, SyncIdIsAVersionFourUuidAndRandomFailureStopsTheRun) {
  auto a = Batches::ForRun(Options(409600, 500));
  auto b = Batches::ForRun(Options(409600, 500));
  // The 4 that opens the third group is the UUID's version, and 8, 9, a or b at the start of the
  // fourth is its variant.
  const std::regex v4(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");
  EXPECT_TRUE(std::regex_match(a->SyncID(), v4)) << a->SyncID();
  EXPECT_NE(a->SyncID(), b->SyncID());

  // A random source that fails leaves no Batches at all, so no run can start without an ID.
  auto broken = Batches::ForRun(Options(409600, 500), [](std::span<unsigned char>) {
    return base::Error::New("no entropy");
  });
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Message(), "generate uuid: no entropy");
}

TEST_F(BatchesTest, FutureSchedulesAreWrittenInOrder) {
  // The later instant comes first: 02:30 at +03:00 is 23:30 UTC of the day before, after the
  // other's 02:30 UTC on that same day. Sorting them or converting them to UTC would therefore
  // fail the checks below.
  packages_.future_schedules = {*util::ParseRFC3339("2026-03-06T02:30:00+03:00"),
                                *util::ParseRFC3339("2026-03-05T02:30:00Z")};
  auto p = Batches::ForRun(Options(409600, 500));
  auto handed = RunAll(*p);
  YAML::Node meta = YAML::Load(ReadPackage(handed[0].package)->metadata);
  EXPECT_EQ(meta["future_schedules"][0].as<std::string>(), "2026-03-06T02:30:00+03:00");
  EXPECT_EQ(meta["future_schedules"][1].as<std::string>(), "2026-03-05T02:30:00Z");
}

}  // namespace
}  // namespace krel::sync
