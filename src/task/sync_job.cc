#include "task/sync_job.h"

#include "base/context.h"
#include "sync/synchronise.h"
#include "task/get_schedule.h"

namespace krel::task {

bool runSyncJob(const base::ContextPtr& root, const config::FlagStore& flags, const logger::Parameterized& log,
                std::optional<std::chrono::milliseconds> read_limit, metrics::RunRecorder* recorder) {
  sync::SyncRequest request;
  request.cause = "schedule";
  // The read's limit is the directory's own, ldap.read_time_limit.
  request.read_ctx = root;
  request.read_time_limit = read_limit;
  // The uploads run under the root context too: the read limit must not cut
  // a package off halfway through its upload.
  request.upload_ctx = root;
  // A scheduled run never lets a large drop through: that takes an
  // operator's sync-once.
  request.allow_drop = false;
  request.coming_runs = [&log](const config::General& cfg) {
    std::vector<util::ZonedTime> coming;
    auto future = ComingRunTimes(cfg, kSyncFutureSchedules);
    if (!future) {
      log.Named("getSchedule").Error(future.error().Message());
      return coming;
    }
    for (const auto& t : *future) coming.push_back(util::ZonedTime::Local(t));
    return coming;
  };
  // Every run reads the file again, so an edited configuration takes effect
  // without a restart.
  sync::SyncOutcome run = sync::Synchronise([&] { return config::LoadConfig(flags, log); }, request, recorder, log);
  // Synchronise has logged the run's summary line.
  const base::Error& err = run.err;
  // Nobody waits for a scheduled run: whatever else was logged, this line
  // says at error level that it failed and why.
  if (err) log.Error("scheduled run failed: {}", err.Explanation());
  return !err;
}

scheduler::Executor syncJob(const base::ContextPtr& root, const config::FlagStore& flags, logger::Parameterized log,
                            metrics::RunRecorder* recorder, std::optional<std::chrono::milliseconds> read_limit) {
  return [root, &flags, log = std::move(log), recorder, read_limit] {
    return runSyncJob(root, flags, log, read_limit, recorder);
  };
}

}  // namespace krel::task
