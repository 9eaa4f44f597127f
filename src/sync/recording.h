#pragma once

#include <chrono>

#include "base/error.h"
#include <memory>
#include <optional>

#include "config/metrics.h"
#include "logger/parameterized.h"
#include "metrics/run_recorder.h"
#include "metrics/run_tally.h"

namespace krel::sync {

// One synchronisation run as its owner counts it: started when made, counted
// once when finished, whichever step it ends at, in the metrics and in the
// status record. A run left without Finish (an exception on its way out)
// counts as failed.
class RunRecording {
 public:
  // `recorder` may be null: no metrics are counted then. `log` is the run's
  // own, for the rare failure to give a run an ID.
  RunRecording(metrics::RunRecorder* recorder, logger::Parameterized log);
  ~RunRecording();
  RunRecording(const RunRecording&) = delete;
  RunRecording& operator=(const RunRecording&) = delete;

  // Filled in by the run as it goes.
  metrics::RunTally& Tally() { return tally_; }

  // Counts the run with the result `err` stands for, adds it to the status
  // record and hands `err` back.
  base::Error Finish(base::Error err);

 private:
  void AddToStatus(const base::Error& err) const;

  metrics::RunRecorder* recorder_;
  logger::Parameterized log_;
  std::chrono::system_clock::time_point started_;
  metrics::RunTally tally_;
  bool finished_ = false;
};

// The metrics of the configuration's metrics section as resolved (none
// without one). `serve`: also listen for scrapes where the section says.
// Failures are logged on `log` and returned.
base::Result<std::unique_ptr<metrics::RunRecorder>> MetricsRecorder(
    const base::Result<std::optional<config::Metrics>>& settings, bool serve, const logger::Parameterized& log);

// What a run's error says of it: none is a success, a refusal of the
// deletion safeguard is refused, anything else a failure.
metrics::RunResult ResultOf(const base::Error& err);

}  // namespace krel::sync
