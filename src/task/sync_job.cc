#include "task/sync_job.h"

#include "action/get_users.h"
#include "base/context.h"
#include "metrics/app_status.h"
#include "safeguard/snapshot_guard.h"
#include "task/get_schedule.h"
#include "task/run_recording.h"
#include "task/sync_params.h"
#include "transport/transport.h"
#include "util/time_format.h"
#include "util/uuid.h"

namespace krel::task {
namespace {

// The sync ID of the latest recorded run; empty before the first.
std::string lastRecordedSyncID() {
  const metrics::AppStatusSnapshot status = metrics::AppStatus::Instance().Snapshot();
  return status.Syncs && !status.Syncs->empty() ? status.Syncs->back().SyncID : std::string();
}

// A run that fails before any package is made (the directory could not be
// read, stopped answering, the read limit passed, or the safeguard state
// could not be used) is never recorded by the processor. Recorded here
// instead, so that the status shows why nothing arrived rather than no run at
// all.
void recordFailedRead(const util::ZonedTime& started, const base::Error& err, const logger::Parameterized& log) {
  auto id = util::NewUUIDv4();
  if (!id) {
    log.Named("NewUUIDv4").Error(id.error().Message());
    return;
  }
  metrics::AppStatus::Instance().AddSync(started, 0, err, util::FormatUUID(*id));
}

base::Error syncRun(const config::Provider& provider, const logger::Parameterized& log,
                    std::chrono::nanoseconds read_limit, metrics::RunTally& tally) {
  // Every run reads the file again, so an edited configuration takes effect
  // without a restart.
  auto cfg = provider.GetConfig(false);
  if (!cfg) {
    log.Named("provider.GetConfig").Error(cfg.error().Message());
    return cfg.error();
  }

  const util::ZonedTime started = util::ZonedTime::Now();
  auto [read_ctx, cancel] =
      base::WithTimeout(provider.RootCtx(), std::chrono::duration_cast<base::Clock::duration>(read_limit));

  // The uploads run under the root context: the read limit must not cut a
  // package off halfway through its upload.
  const transport::Transport tr = transport::New(provider.RootCtx(), cfg->Integration);

  // A scheduled run never lets a large drop through: that takes an
  // operator's sync-once.
  auto snapshot = safeguard::GuardHooks(*cfg, false);
  if (!snapshot) {
    log.Named("safeguard.GuardHooks").Error(snapshot.error().Message());
    recordFailedRead(started, snapshot.error(), log);
    return snapshot.error();
  }
  action::GetUsersParams params = syncParams(*cfg, "schedule");
  params.Snapshot = std::move(*snapshot);
  params.Tally = &tally;
  auto future = getSchedule2(*cfg, kSyncFutureSchedules);
  if (!future) {
    log.Named("getSchedule").Error(future.error().Message());
  } else {
    for (const auto& t : *future) params.FutureSchedules.push_back(util::ZonedTime::Local(t));
  }

  auto send = [&tr](int number, const std::string& package) { return tr.Send(number, package); };
  const std::string recorded_before = lastRecordedSyncID();
  if (base::Error err = action::GetUsers(read_ctx, *cfg, params, send)) {
    log.Named("GetUsers").Nested(err.Message());
    if (lastRecordedSyncID() == recorded_before) recordFailedRead(started, err, log);
    return err;
  }
  return {};
}

}  // namespace

bool runSyncJob(const config::Provider& provider, const logger::Parameterized& log,
                std::chrono::nanoseconds read_limit, metrics::RunRecorder* recorder) {
  RunRecording run(recorder);
  return !run.Finish(syncRun(provider, log, read_limit, run.Tally()));
}

scheduler::Executor syncJob(const config::Provider& provider, logger::Parameterized log,
                            metrics::RunRecorder* recorder) {
  return [&provider, log = std::move(log), recorder] {
    return runSyncJob(provider, log, kSyncReadTimeLimit, recorder);
  };
}

}  // namespace krel::task
