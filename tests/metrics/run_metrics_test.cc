// The run series as a scraper and the node exporter read them: names,
// labels, values after runs of each result, and what a fresh process shows.
#include <gtest/gtest.h>

#include "metrics/run_metrics.h"
#include "support/prometheus_text.h"

namespace krel::metrics {
namespace {

using testing::ParsePrometheusText;
using testing::PrometheusText;
using Clock = std::chrono::system_clock;

// Renders the text anew on each call, so a set taken before a Record does not show that run and
// has to be fetched again. On a parse error it returns an empty set, in which no series is found.
PrometheusText Parsed(const RunMetrics& m) {
  auto parsed = ParsePrometheusText(m.Text());
  EXPECT_TRUE(parsed) << m.Text();
  return parsed.value_or(PrometheusText{});
}

// Takes the end of the run and its length, and works out the start: 1'700'000'000 and 12.5 give a
// start of 1'699'999'987.5. The rest of the tally keeps its defaults, so a test sets only the
// fields it checks.
RunReport Report(RunResult result, double finished_at, double took, std::uint64_t records) {
  RunReport r;
  // The cast is needed because a duration in fractional seconds does not convert to the clock's
  // whole ticks by itself.
  r.finished = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(finished_at)));
  r.started = r.finished - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(took));
  r.result = result;
  r.tally.records = records;
  return r;
}

TEST(RunMetricsTest, AFreshProcessShowsBuildAndZeroCountersButNoLastRun) {
  RunMetrics m;
  PrometheusText t = Parsed(m);
  EXPECT_EQ(t.Value("krel_ad_connector_build_info{version=\"1.2.0\"}"), 1);
  // Every result is there at 0 from the start, so the first run of a kind shows as a rise from 0
  // and not as a series that appears at 1.
  for (const char* result : {"success", "failure", "refused"}) {
    EXPECT_EQ(t.Value(std::string("krel_ad_connector_runs_total{result=\"") + result + "\"}"), 0) << result;
  }
  EXPECT_EQ(t.Value("krel_ad_connector_packages_sent_total"), 0);
  EXPECT_EQ(t.Value("krel_ad_connector_bytes_sent_total"), 0);
  // A restarted service must not look like one whose last run failed...
  EXPECT_FALSE(t.Value("krel_ad_connector_last_run_success"));
  EXPECT_FALSE(t.Value("krel_ad_connector_last_run_users_by_status{status=\"active\"}"));
  // ...but one that never succeeded must trip an alert on the last success.
  EXPECT_EQ(t.Value("krel_ad_connector_last_success_timestamp_seconds"), 0);
  EXPECT_EQ(t.Value("krel_ad_connector_run_in_progress"), 0);
  EXPECT_FALSE(t.Value("krel_ad_connector_next_run_timestamp_seconds"));
  EXPECT_EQ(t.types["krel_ad_connector_runs_total"], "counter");
  EXPECT_EQ(t.types["krel_ad_connector_build_info"], "gauge");
}

TEST(RunMetricsTest, EachResultSetsTheLastRunAndOnlySuccessMovesTheLastSuccess) {
  RunMetrics m;
  // The numbers fit together: 26 active and 4 deleted make the 30 records, while the 3 + 1 skipped
  // users are counted apart from them.
  RunReport ok = Report(RunResult::kSuccess, 1'700'000'000, 12.5, 30);
  ok.tally.packages_sent = 2;
  ok.tally.bytes_sent = 4096;
  ok.tally.Skipped(SkipReason::kInvalidEmail) = 3;
  ok.tally.Skipped(SkipReason::kStatusRule) = 1;
  ok.tally.Records(entity::UserStatus::kActive) = 26;
  ok.tally.Records(entity::UserStatus::kDeleted) = 4;
  m.Record(ok);

  PrometheusText t = Parsed(m);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_success"), 1);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_timestamp_seconds"), 1'700'000'000);
  EXPECT_EQ(t.Value("krel_ad_connector_last_success_timestamp_seconds"), 1'700'000'000);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_duration_seconds"), 12.5);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_users"), 30);
  // Reasons that skipped nobody are listed with 0, not left out; the same goes for the blocked
  // status below.
  const std::pair<const char*, double> skipped[] = {{"invalid_email", 3},    {"domain_not_allowed", 0},
                                                    {"status_rule", 1},      {"unwritable_value", 0},
                                                    {"filtered_out", 0}};
  for (const auto& [reason, want] : skipped) {
    EXPECT_EQ(t.Value(std::string("krel_ad_connector_last_run_skipped_users{reason=\"") + reason + "\"}"), want)
        << reason;
  }
  const std::pair<const char*, double> by_status[] = {{"active", 26}, {"blocked", 0}, {"deleted", 4}};
  for (const auto& [status, want] : by_status) {
    EXPECT_EQ(t.Value(std::string("krel_ad_connector_last_run_users_by_status{status=\"") + status + "\"}"), want)
        << status;
  }
  EXPECT_EQ(t.Value("krel_ad_connector_runs_total{result=\"success\"}"), 1);
  EXPECT_EQ(t.Value("krel_ad_connector_packages_sent_total"), 2);
  EXPECT_EQ(t.Value("krel_ad_connector_bytes_sent_total"), 4096);

  // A refused run and a failed one: the last run is theirs, the last success
  // stays, the counters add up, and the skipped users are the last run's.
  RunReport refused = Report(RunResult::kRefused, 1'700'000'100, 1, 5);
  // Its 5 records are replaced by the failed run's 0 before the next look, so neither 30 nor 5 may
  // remain in the users series.
  m.Record(refused);
  RunReport failed = Report(RunResult::kFailure, 1'700'000'200, 0.25, 0);
  failed.tally.packages_sent = 1;
  failed.tally.bytes_sent = 100;
  m.Record(failed);

  t = Parsed(m);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_success"), 0);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_timestamp_seconds"), 1'700'000'200);
  EXPECT_EQ(t.Value("krel_ad_connector_last_success_timestamp_seconds"), 1'700'000'000);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_duration_seconds"), 0.25);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_users"), 0);
  // Skipped users and users by status go back to 0, not to absent: they describe one run and do
  // not add up as the counters do.
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_skipped_users{reason=\"invalid_email\"}"), 0);
  EXPECT_EQ(t.Value("krel_ad_connector_last_run_users_by_status{status=\"active\"}"), 0);
  EXPECT_EQ(t.Value("krel_ad_connector_runs_total{result=\"success\"}"), 1);
  EXPECT_EQ(t.Value("krel_ad_connector_runs_total{result=\"refused\"}"), 1);
  EXPECT_EQ(t.Value("krel_ad_connector_runs_total{result=\"failure\"}"), 1);
  // The packages of a failed run count too: 2 + 0 + 1 = 3, and the bytes are 4096 + 0 + 100 =
  // 4196.
  EXPECT_EQ(t.Value("krel_ad_connector_packages_sent_total"), 3);
  EXPECT_EQ(t.Value("krel_ad_connector_bytes_sent_total"), 4196);
}

// The users added, removed and changed are those of the last run the
// safeguard compared; a run that got no comparison leaves them.
TEST(RunMetricsTest, TheLastComparedRunGivesTheUsersAddedRemovedAndChanged) {
  RunMetrics m;
  const char* series[] = {"krel_ad_connector_last_run_users_added", "krel_ad_connector_last_run_users_removed",
                          "krel_ad_connector_last_run_users_changed"};
  // Absent rather than 0 before the first comparison, since 0 would say that a comparison found no
  // change.
  for (const char* name : series) EXPECT_FALSE(Parsed(m).Value(name)) << name;

  RunReport compared = Report(RunResult::kRefused, 1'700'000'000, 1, 100);
  // The order is added, removed, changed. Three different values make a mix-up between the series
  // visible.
  compared.tally.compared = ComparedUsers{30, 31, 2};
  m.Record(compared);
  // This report has no comparison set, so it must not overwrite the three values, though it does
  // become the last run.
  m.Record(Report(RunResult::kFailure, 1'700'000'100, 1, 0));
  PrometheusText t = Parsed(m);
  const double want[] = {30, 31, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(t.Value(series[i]), want[i]) << series[i];
    EXPECT_EQ(t.types[series[i]], "gauge") << series[i];
  }
}

TEST(RunMetricsTest, TheLastSuccessOfAnEarlierProcessIsCarriedUntilANewOne) {
  // The argument takes the place of the 0 that a default object shows. The failure at
  // 1'700'000'000 is later than it and still must not move it.
  RunMetrics m(1'600'000'000.0);
  EXPECT_EQ(Parsed(m).Value("krel_ad_connector_last_success_timestamp_seconds"), 1'600'000'000);
  m.Record(Report(RunResult::kFailure, 1'700'000'000, 1, 0));
  EXPECT_EQ(Parsed(m).Value("krel_ad_connector_last_success_timestamp_seconds"), 1'600'000'000);
  m.Record(Report(RunResult::kSuccess, 1'700'000'500, 1, 1));
  EXPECT_EQ(Parsed(m).Value("krel_ad_connector_last_success_timestamp_seconds"), 1'700'000'500);
}

TEST(RunMetricsTest, RunsInProgressAndTheNextRun) {
  RunMetrics m;
  // The gauge is the number of starts less the number of recorded runs, whatever their result. Two
  // starts and three records give 2, 1, 0 and then 0 again, where an unchecked subtraction would
  // give -1 or wrap around to a huge number.
  m.RunStarted();
  m.RunStarted();
  EXPECT_EQ(Parsed(m).Value("krel_ad_connector_run_in_progress"), 2);
  m.Record(Report(RunResult::kSuccess, 1'700'000'000, 1, 1));
  EXPECT_EQ(Parsed(m).Value("krel_ad_connector_run_in_progress"), 1);
  m.Record(Report(RunResult::kFailure, 1'700'000'001, 1, 1));
  m.Record(Report(RunResult::kFailure, 1'700'000'002, 1, 1));  // one more than started
  EXPECT_EQ(Parsed(m).Value("krel_ad_connector_run_in_progress"), 0);

  m.SetNextRun(Clock::time_point(std::chrono::seconds(1'700'003'600)));
  EXPECT_EQ(Parsed(m).Value("krel_ad_connector_next_run_timestamp_seconds"), 1'700'003'600);
  // Without a next run the series goes away; a 0 would read as a run planned for 1970.
  m.SetNextRun(std::nullopt);
  EXPECT_FALSE(Parsed(m).Value("krel_ad_connector_next_run_timestamp_seconds"));
}

TEST(RunMetricsTest, SampleValueReadsOnlyTheUnlabelledSampleOfThatExactName) {
  // The name also occurs in the HELP and TYPE lines, and the longer name stands before the right
  // one, so a search by prefix would return 5.
  const std::string text =
      "# HELP krel_ad_connector_last_success_timestamp_seconds When\n"
      "# TYPE krel_ad_connector_last_success_timestamp_seconds gauge\n"
      "krel_ad_connector_last_success_timestamp_seconds_other 5\n"
      "krel_ad_connector_last_success_timestamp_seconds 1700000000.5\n";
  EXPECT_EQ(SampleValue(text, kLastSuccessMetric), 1700000000.5);
  // In turn: no text, a longer name, a labelled sample, a value that is no number, NaN, which is
  // of no use as a time, and a name without a value. Each must give nothing rather than 0 or a
  // guess.
  const std::string none[] = {
      "",
      "krel_ad_connector_last_success_timestamp_seconds_other 5\n",
      "krel_ad_connector_last_success_timestamp_seconds{a=\"b\"} 5\n",
      "krel_ad_connector_last_success_timestamp_seconds soon\n",
      "krel_ad_connector_last_success_timestamp_seconds NaN\n",
      "krel_ad_connector_last_success_timestamp_seconds\n",
  };
  for (const std::string& t : none) EXPECT_FALSE(SampleValue(t, kLastSuccessMetric)) << t;
}

// Fail-overs add up over runs; the server series shows only the one that
// served the last run, and none when no server served it.
TEST(RunMetricsTest, FailoversAddUpAndOnlyTheLastRunsServerIsShown) {
  RunMetrics m;
  EXPECT_EQ(Parsed(m).Value("krel_ad_connector_directory_failovers_total"), 0);
  struct Step {
    std::string server;
    std::uint64_t failovers;
    double failovers_total;
  };
  // The totals add up as 0, 0 + 2 = 2 and 2 + 3 = 5. The last step has no server, yet its
  // fail-overs still count.
  const Step steps[] = {{"dc1.corp.example:636", 0, 0}, {"dc2.corp.example:636", 2, 2}, {"", 3, 5}};
  std::string previous;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.server);
    // A step without a server is recorded as a failure, the others as successes.
    RunReport r = Report(step.server.empty() ? RunResult::kFailure : RunResult::kSuccess, 1'700'000'000, 1, 0);
    r.tally.directory_server = step.server;
    r.tally.directory_failovers = step.failovers;
    m.Record(r);
    PrometheusText t = Parsed(m);
    EXPECT_EQ(t.Value("krel_ad_connector_directory_failovers_total"), step.failovers_total);
    auto series = [](const std::string& server) {
      return "krel_ad_connector_directory_server_info{server=\"" + server + "\"}";
    };
    if (!step.server.empty()) {
      EXPECT_EQ(t.Value(series(step.server)), 1);
      EXPECT_EQ(t.types["krel_ad_connector_directory_server_info"], "gauge");
    }
    // The server is a label, so a new one makes a new series, and the old one has to be dropped or
    // both would show 1. The last step checks this for dc2 with no successor; the first has no
    // predecessor to check.
    if (!previous.empty()) {
      EXPECT_FALSE(t.Value(series(previous)));
    }
    previous = step.server;
  }
}

}  // namespace
}  // namespace krel::metrics
