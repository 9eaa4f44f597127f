/*
 * Keeps the connector's run figures as Prometheus series and renders them as text. One Series
 * object owns the registry and a mutex; RunStarted, SetNextRun and Record write to it under that
 * mutex, and Text or the pointer from Collectable reads it through Collect. Gauges are overwritten
 * by later reports, while counters add up over the life of the object. SampleValue goes the other
 * way and reads one figure back out of such text.
 */
#include "metrics/run_metrics.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <sstream>
#include <utility>

#include <prometheus/collectable.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "constant/constant.h"

namespace krel::metrics {
namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;

// Keeps the fraction: a time 1500 ms after the epoch gives 1.5.
double Seconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

// The registry and its series. Collecting takes the lock that recording
// holds, so a scrape sees a run's series all old or all new.
class RunMetrics::Series : public prometheus::Collectable {
 public:
  // Register returns a reference to a family that the registry owns. Where .Add({}) follows, the
  // one unlabelled series exists at once and reads 0 from the first scrape; the other families
  // have no sample until something is added to them.
  Series()
      : build_info(prometheus::BuildGauge()
                       .Name("krel_ad_connector_build_info")
                       .Help("The connector's version; always 1")
                       .Register(registry)),
        last_run_success(prometheus::BuildGauge()
                             .Name("krel_ad_connector_last_run_success")
                             .Help("1 when the last run sent its whole snapshot, 0 when it did not")
                             .Register(registry)),
        last_run_timestamp(prometheus::BuildGauge()
                               .Name("krel_ad_connector_last_run_timestamp_seconds")
                               .Help("When the last run ended, in seconds since the epoch")
                               .Register(registry)),
        last_success_timestamp(prometheus::BuildGauge()
                                   .Name(kLastSuccessMetric)
                                   .Help("When the last successful run ended, in seconds since the epoch")
                                   .Register(registry)),
        last_run_duration(prometheus::BuildGauge()
                              .Name("krel_ad_connector_last_run_duration_seconds")
                              .Help("How long the last run took")
                              .Register(registry)),
        last_run_users(prometheus::BuildGauge()
                           .Name("krel_ad_connector_last_run_users")
                           .Help("User records in the last run's snapshot")
                           .Register(registry)),
        last_run_users_added(UsersGauge("added", "new in it")),
        last_run_users_removed(UsersGauge("removed", "missing from it, by id")),
        last_run_users_changed(UsersGauge("changed", "in it with another e-mail, name, position or status")),
        last_run_skipped(prometheus::BuildGauge()
                             .Name("krel_ad_connector_last_run_skipped_users")
                             .Help("Users the last run read from the directory and left out, by reason")
                             .Register(registry)),
        last_run_by_status(prometheus::BuildGauge()
                               .Name("krel_ad_connector_last_run_users_by_status")
                               .Help("User records in the last run's snapshot, by the status they carry")
                               .Register(registry)),
        in_progress(prometheus::BuildGauge()
                        .Name("krel_ad_connector_run_in_progress")
                        .Help("Synchronisation runs going on now: 1 while a run reads or sends, else 0")
                        .Register(registry)
                        .Add({})),
        next_run(prometheus::BuildGauge()
                     .Name("krel_ad_connector_next_run_timestamp_seconds")
                     .Help("When the service's next scheduled run is due, in seconds since the epoch")
                     .Register(registry)),
        runs(prometheus::BuildCounter()
                 .Name("krel_ad_connector_runs_total")
                 .Help("Synchronisation runs, by result; refused: the deletion safeguard held the snapshot back")
                 .Register(registry)),
        packages_sent(prometheus::BuildCounter()
                          .Name("krel_ad_connector_packages_sent_total")
                          .Help("Packages the integration API accepted")
                          .Register(registry)
                          .Add({})),
        bytes_sent(prometheus::BuildCounter()
                       .Name("krel_ad_connector_bytes_sent_total")
                       .Help("Bytes of the packages the integration API accepted")
                       .Register(registry)
                       .Add({})),
        directory_failovers(prometheus::BuildCounter()
                                .Name("krel_ad_connector_directory_failovers_total")
                                .Help("Times a run left a directory server for the next one: it could not be used, "
                                      "or the read from it was cut off")
                                .Register(registry)
                                .Add({})),
        directory_server(prometheus::BuildGauge()
                             .Name("krel_ad_connector_directory_server_info")
                             .Help("The directory server the last run read from; always 1")
                             .Register(registry)) {
    // A sample holds only a number, so the version travels in a label.
    build_info.Add({{"version", std::string(constant::AppVersion)}}).Set(1);
    // Every result from the start, so that a rate over them never misses
    // the first failure.
    for (RunResult result : {RunResult::kSuccess, RunResult::kFailure, RunResult::kRefused}) {
      // Add alone creates the counter at 0. The Add with the same labels in Record finds this
      // counter again instead of making a second one.
      runs.Add({{"result", std::string(RunResultLabel(result))}});
    }
  }


  // One of the gauges of the last comparison with the accepted snapshot.
  Family<Gauge>& UsersGauge(const std::string& kind, const std::string& meaning) {
    // Runs from the constructor's initialiser list, before the object is complete, so it may use
    // only registry, which is built by then. Kind "added" gives
    // krel_ad_connector_last_run_users_added.
    return prometheus::BuildGauge()
        .Name("krel_ad_connector_last_run_users_" + kind)
        .Help("Users of the last compared run's snapshot " + meaning + ", against the last accepted snapshot")
        .Register(registry);
  }

  // Callers must not hold record_mu, which is not recursive: the methods that record can therefore
  // call neither this nor Text inside their lock.
  std::vector<prometheus::MetricFamily> Collect() const override {
    std::lock_guard lock(record_mu);
    return registry.Collect();
  }

  // First, so that the families below are made in a registry that exists.
  prometheus::Registry registry;
  // These references point into registry. A Family takes its series later, through Add; a plain
  // Gauge or Counter is a single series fixed at construction.
  Family<Gauge>& build_info;
  Family<Gauge>& last_run_success;
  Family<Gauge>& last_run_timestamp;
  Family<Gauge>& last_success_timestamp;
  Family<Gauge>& last_run_duration;
  Family<Gauge>& last_run_users;
  Family<Gauge>& last_run_users_added;
  Family<Gauge>& last_run_users_removed;
  Family<Gauge>& last_run_users_changed;
  Family<Gauge>& last_run_skipped;
  Family<Gauge>& last_run_by_status;
  Gauge& in_progress;
  // A family rather than one gauge, because its series is taken away when no run is scheduled.
  Family<Gauge>& next_run;
  Family<Counter>& runs;
  Counter& packages_sent;
  Counter& bytes_sent;
  Counter& directory_failovers;
  Family<Gauge>& directory_server;
  Gauge* served = nullptr;  // the one series of directory_server, once a run was served
  // Mutable so that the const Collect can lock it. It guards served as well as the groups of
  // updates.
  mutable std::mutex record_mu;
};

// Without an earlier success the gauge reads 0, the epoch itself, so the series is there from the
// first scrape and an age worked out from it is very large instead of missing. No lock is needed,
// as nobody else has the series yet.
RunMetrics::RunMetrics(std::optional<double> last_success) : series_(std::make_shared<Series>()) {
  series_->last_success_timestamp.Add({}).Set(last_success.value_or(0));
}

// Pairs with Record, which takes the count down again; a start that is never recorded leaves the
// gauge raised.
void RunMetrics::RunStarted() {
  std::lock_guard lock(series_->record_mu);
  series_->in_progress.Increment();
}

void RunMetrics::SetNextRun(std::optional<std::chrono::system_clock::time_point> next) {
  Series& s = *series_;
  std::lock_guard lock(s.record_mu);
  if (next) {
    s.next_run.Add({}).Set(Seconds(*next));
  } else {
    // Remove wants the series' address, and Add returns the existing series or makes one, so this
    // works whether or not a time was set before. The lock keeps a series made just for removal
    // out of a scrape.
    s.next_run.Remove(&s.next_run.Add({}));
  }
}

RunMetrics::~RunMetrics() = default;

// Publishes one ended run under a single hold of the lock. Add with labels already in use returns
// the existing series, so repeated reports update the same series.
void RunMetrics::Record(const RunReport& report) {
  Series& s = *series_;
  std::lock_guard lock(s.record_mu);
  const double finished = Seconds(report.finished);
  // A refused run reads 0 just as a failed one does; only the result label of the runs counter
  // tells them apart.
  s.last_run_success.Add({}).Set(report.result == RunResult::kSuccess ? 1 : 0);
  s.last_run_timestamp.Add({}).Set(finished);
  // Left alone by other results, so the age of the last success keeps growing: a success at 1000
  // and a failure at 1600 leave 1000 here and 1600 in last_run_timestamp.
  if (report.result == RunResult::kSuccess) s.last_success_timestamp.Add({}).Set(finished);
  s.last_run_duration.Add({}).Set(std::chrono::duration<double>(report.finished - report.started).count());
  s.last_run_users.Add({}).Set(static_cast<double>(report.tally.records));
  // Goes through all reasons, including those with no users, so that a reason counted 4 in one run
  // and 0 in the next drops to 0 instead of staying at 4. The index serves as both enumerator and
  // array slot.
  for (std::size_t i = 0; i < kSkipReasonCount; ++i) {
    const auto reason = static_cast<SkipReason>(i);
    s.last_run_skipped.Add({{"reason", std::string(SkipReasonLabel(reason))}})
        .Set(static_cast<double>(report.tally.skipped[i]));
  }
  // Relies on the statuses being numbered from 0 to kUserStatusCount - 1 without gaps.
  for (std::size_t i = 0; i < entity::kUserStatusCount; ++i) {
    const auto status = static_cast<entity::UserStatus>(i);
    s.last_run_by_status.Add({{"status", std::string(entity::ToText(status))}})
        .Set(static_cast<double>(report.tally.records_by_status[i]));
  }
  // A run counted without its start (none is lost) leaves no negative count.
  if (s.in_progress.Value() >= 1) s.in_progress.Decrement();
  // A run that never got as far as the comparison leaves the last one's.
  if (const auto& compared = report.tally.compared) {
    // Until a first run is compared, these three families have no series at all, which differs
    // from a comparison that found 0.
    s.last_run_users_added.Add({}).Set(compared->added);
    s.last_run_users_removed.Add({}).Set(compared->removed);
    s.last_run_users_changed.Add({}).Set(compared->changed);
  }
  // One result counter goes up per report, so their sum is the number of reports.
  s.runs.Add({{"result", std::string(RunResultLabel(report.result))}}).Increment();
  // The tally holds this run's amounts, not running totals: runs of 3 and 4 packages bring the
  // counter to 7.
  s.packages_sent.Increment(static_cast<double>(report.tally.packages_sent));
  s.bytes_sent.Increment(static_cast<double>(report.tally.bytes_sent));
  s.directory_failovers.Increment(static_cast<double>(report.tally.directory_failovers));
  // Only the last run's server: one that served an earlier run is gone, and
  // a run that reached none shows none.
  if (s.served) s.directory_server.Remove(std::exchange(s.served, nullptr));
  if (!report.tally.directory_server.empty()) {
    // The family owns the gauge; served only remembers which one the next report has to remove.
    s.served = &s.directory_server.Add({{"server", report.tally.directory_server}});
    s.served->Set(1);
  }
}

// Collect copies the values under the lock and releases it, so the serialising does not hold up a
// run being recorded.
std::string RunMetrics::Text() const {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, series_->Collect());
  return out.str();
}

// Weak, so a reader does not keep the series alive between scrapes; it must lock the pointer and
// cope with null once the owner is gone.
std::weak_ptr<prometheus::Collectable> RunMetrics::Collectable() const { return series_; }

// Returns the first unlabelled sample of exactly this name. Asked for "m", it passes over "# HELP
// m text", "m_total 4" and "m{a=\"b\"} 5", and takes 7 from "m 7".
std::optional<double> SampleValue(std::string_view text, std::string_view metric) {
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // The last line may lack a line feed. Without this case npos + 1 would wrap to 0 and the loop
    // would read the same text for ever.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.starts_with(metric) || line.size() <= metric.size() || line[metric.size()] != ' ') continue;
    std::string_view value = line.substr(metric.size() + 1);
    double out = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    // A matching line with an unreadable value or NaN ends the search; later lines are not tried.
    // Text after the number, such as a timestamp, is ignored.
    if (ec != std::errc() || std::isnan(out)) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace krel::metrics
