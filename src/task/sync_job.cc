#include "task/sync_job.h"

#include <fmt/format.h>

#include "action/get_users.h"
#include "base/context.h"
#include "safeguard/snapshot_guard.h"
#include "task/get_schedule.h"
#include "task/run_recording.h"
#include "task/run_summary.h"
#include "task/sync_params.h"
#include "transport/transport.h"
#include "util/time_format.h"

namespace krel::task {
namespace {

// "30m", "1.5s", "300ms": a limit as an operator reads it.
std::string LimitText(std::chrono::nanoseconds limit) {
  using namespace std::chrono;
  if (limit >= minutes(1) && limit % minutes(1) == nanoseconds::zero()) {
    return fmt::format("{}m", duration_cast<minutes>(limit).count());
  }
  if (limit >= seconds(1)) return fmt::format("{:g}s", duration<double>(limit).count());
  return fmt::format("{}ms", duration_cast<milliseconds>(limit).count());
}

base::Error syncRun(const base::ContextPtr& root, const config::FlagStore& provider, const logger::Parameterized& log,
                    std::chrono::nanoseconds read_limit, metrics::RunTally& tally) {
  // Every run reads the file again, so an edited configuration takes effect
  // without a restart.
  auto cfg = config::LoadConfig(provider, log);
  if (!cfg) return cfg.error();

  auto [read_ctx, cancel] =
      base::WithTimeout(root, std::chrono::duration_cast<base::Clock::duration>(read_limit));

  // The uploads run under the root context: the read limit must not cut a
  // package off halfway through its upload.
  const transport::Transport tr = transport::New(root, cfg->integration);

  // A scheduled run never lets a large drop through: that takes an
  // operator's sync-once.
  auto snapshot = safeguard::GuardHooks(*cfg, false);
  if (!snapshot) {
    log.Named("safeguard.GuardHooks").Error(snapshot.error().Message());
    return snapshot.error();
  }
  action::GetUsersParams params = syncParams(*cfg, "schedule");
  params.snapshot = std::move(*snapshot);
  params.tally = &tally;
  auto future = ComingRunTimes(*cfg, kSyncFutureSchedules);
  if (!future) {
    log.Named("getSchedule").Error(future.error().Message());
  } else {
    for (const auto& t : *future) params.future_schedules.push_back(util::ZonedTime::Local(t));
  }

  auto send = [&tr](int number, const std::string& package) { return tr.Send(number, package); };
  if (base::Error err = action::GetUsers(read_ctx, *cfg, params, send)) {
    log.Named("GetUsers").Nested(err.Message());
    if (err.Is(base::ErrDeadlineExceeded()) && read_ctx->Err().Is(base::ErrDeadlineExceeded())) {
      return base::Error::Explained(err, fmt::format("the directory was not read within the scheduled run's limit "
                                                     "of {}: {}",
                                                     LimitText(read_limit), err.Explanation()));
    }
    return err;
  }
  return {};
}

}  // namespace

bool runSyncJob(const base::ContextPtr& root, const config::FlagStore& provider, const logger::Parameterized& log,
                std::chrono::nanoseconds read_limit, metrics::RunRecorder* recorder) {
  RunRecording run(recorder, log);
  const base::Error err = run.Finish(syncRun(root, provider, log, read_limit, run.Tally()));
  log.Named("run").Info(RunSummary(run.Tally(), err));
  // Nobody waits for a scheduled run: whatever else was logged, this line
  // says at error level that it failed and why.
  if (err) log.Error("scheduled run failed: {}", err.Explanation());
  return !err;
}

scheduler::Executor syncJob(const base::ContextPtr& root, const config::FlagStore& provider, logger::Parameterized log,
                            metrics::RunRecorder* recorder, std::chrono::nanoseconds read_limit) {
  return [root, &provider, log = std::move(log), recorder, read_limit] {
    return runSyncJob(root, provider, log, read_limit, recorder);
  };
}

}  // namespace krel::task
