#include "task/run_recording.h"

#include "safeguard/snapshot_guard.h"

namespace krel::task {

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
