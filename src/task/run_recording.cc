#include "task/run_recording.h"

#include "safeguard/snapshot_guard.h"

namespace krel::task {

base::Result<std::unique_ptr<metrics::RunRecorder>> MetricsRecorder(const config::General& cfg, bool serve,
                                                                    const logger::Parameterized& log) {
  auto settings = cfg.GetMetrics();
  if (!settings) {
    log.Named("GetMetrics").Error(settings.error().Message());
    return base::Fail(settings.error());
  }
  if (!*settings) return std::unique_ptr<metrics::RunRecorder>();
  auto started = metrics::RunRecorder::Start(**settings, serve);
  if (!started) log.Named("metrics.Start").Error(started.error().Message());
  return started;
}

metrics::RunResult ResultOf(const base::Error& err) {
  if (!err) return metrics::RunResult::kSuccess;
  if (err.Is(safeguard::ErrSnapshotRefused())) return metrics::RunResult::kRefused;
  return metrics::RunResult::kFailure;
}

RunRecording::RunRecording(metrics::RunRecorder* recorder)
    : recorder_(recorder), started_(std::chrono::system_clock::now()) {}

RunRecording::~RunRecording() {
  if (finished_) return;
  try {
    (void)Finish(base::Error::New("the run ended without a result"));
  } catch (...) {
    // Already on the way out of a failure; losing one count is the lesser harm.
  }
}

base::Error RunRecording::Finish(base::Error err) {
  if (finished_) return err;
  finished_ = true;
  if (recorder_) {
    recorder_->Record(metrics::RunReport{started_, std::chrono::system_clock::now(), ResultOf(err), tally_});
  }
  return err;
}

}  // namespace krel::task
