#include "sync/recording.h"

#include "status/app_status.h"
#include "safeguard/snapshot_guard.h"
#include "util/time_format.h"
#include "util/uuid.h"

namespace krel::sync {

base::Result<std::unique_ptr<metrics::RunRecorder>> MetricsRecorder(
    const base::Result<std::optional<config::Metrics>>& settings, bool serve, const logger::Parameterized& log) {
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

RunRecording::RunRecording(metrics::RunRecorder* recorder, logger::Parameterized log)
    : recorder_(recorder), log_(std::move(log)), started_(std::chrono::system_clock::now()) {
  if (recorder_) recorder_->RunStarted();
}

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
  AddToStatus(err);
  if (recorder_) {
    recorder_->Record(metrics::RunReport{started_, std::chrono::system_clock::now(), ResultOf(err), tally_});
  }
  return err;
}

void RunRecording::AddToStatus(const base::Error& err) const {
  if (const auto& packaged = tally_.packaged) {
    status::AppStatus::Instance().AddSync(packaged->created_at, packaged->records_handed_on, err, packaged->sync_id);
    return;
  }
  // A run that failed before any package was made (the directory could not
  // be read, stopped answering, the read limit passed, or the safeguard state
  // could not be used) has no sync ID of its own. It gets one, so that the
  // status shows why nothing arrived rather than no run at all.
  auto id = util::RandomUUIDv4();
  if (!id) {
    log_.Named("NewUUIDv4").Error(id.error().Message());
    return;
  }
  status::AppStatus::Instance().AddSync(util::ZonedTime::Local(started_), 0, err, util::FormatUUID(*id));
}

}  // namespace krel::sync
