#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/metrics.h"
#include "logger/parameterized.h"
#include "metrics/endpoint.h"
#include "metrics/run_metrics.h"

namespace krel::metrics {

// Metrics are public to whoever reads the node exporter's directory (the
// exporter runs as a user of its own); they hold no user data and no secret.
inline constexpr unsigned kTextfileMode = 0644;
// A text file directory this process makes, whatever the umask.
inline constexpr unsigned kTextfileDirectoryMode = 0755;
// A text file this process wrote stays far below this; a larger one is not
// ours and is not read.
inline constexpr std::size_t kTextfileReadLimit = 1024 * 1024;

// Where the runs of one process are counted: the series, the text file
// written after every run and, for the service, the /metrics endpoint.
class RunRecorder {
 public:
  // `serve`: listen on the settings' address, if any; a failure to listen is
  // an error. The last success a text file already there remembers is
  // carried over.
  static base::Result<std::unique_ptr<RunRecorder>> Start(const config::Metrics& settings, bool serve);

  // Each rewrites the text file; a text file that cannot be written is
  // logged, not fatal. Safe from any thread.
  // A run begins: it counts as in progress until it is recorded.
  void RunStarted();
  // Counts the finished run.
  void Record(const RunReport& report);
  // When the service's next scheduled run is due; none when not known.
  void SetNextRun(std::optional<std::chrono::system_clock::time_point> next);

  const RunMetrics& Series() const { return series_; }

 private:
  // Under record_mu_.
  void WriteTextfile();

  RunRecorder(std::string textfile, std::optional<double> last_success)
      : textfile_(std::move(textfile)), series_(last_success) {}

  logger::Parameterized log_{"metrics"};
  std::string textfile_;
  // Two runs ending together write the file in the order they were counted.
  std::mutex record_mu_;
  RunMetrics series_;
  std::unique_ptr<MetricsEndpoint> endpoint_;  // last: stops serving before the series go
};

}  // namespace krel::metrics
