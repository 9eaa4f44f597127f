#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "metrics/run_report.h"

namespace prometheus {
class Collectable;
}

namespace krel::metrics {

// The series of the synchronisation runs, in a registry that the /metrics
// endpoint serves and the text file is made from. The last-run series
// appear with the first recorded run, so that a fresh service does not read
// as one whose last run failed; the last success is there from the start (0
// until a run succeeds), so that an alert on its age also fires for a service
// that never succeeded. Names and labels carry no user data.
class RunMetrics {
 public:
  // `last_success` is when a run last succeeded before this process started
  // (seconds since the epoch), as an earlier text file remembers it.
  explicit RunMetrics(std::optional<double> last_success = std::nullopt);
  ~RunMetrics();
  RunMetrics(const RunMetrics&) = delete;
  RunMetrics& operator=(const RunMetrics&) = delete;

  // Safe from any thread.
  void RunStarted();
  void Record(const RunReport& report);
  // When the next scheduled run is due; none: not known (a run by hand).
  void SetNextRun(std::optional<std::chrono::system_clock::time_point> next);

  // Every series in the Prometheus text format.
  std::string Text() const;
  // What an endpoint serves: the series, never half of a recorded run.
  std::weak_ptr<prometheus::Collectable> Collectable() const;

 private:
  class Series;
  std::shared_ptr<Series> series_;
};

// The metric whose value a later process carries over from the text file.
inline constexpr const char* kLastSuccessMetric = "krel_ad_connector_last_success_timestamp_seconds";

// The value of the sample of `metric` without labels in a text of the
// Prometheus format; none when it is not there or not a number.
std::optional<double> SampleValue(std::string_view text, std::string_view metric);

}  // namespace krel::metrics
