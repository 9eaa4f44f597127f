#include "task/sync_run.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "safeguard/snapshot_guard.h"
#include "task/get_schedule.h"
#include "task/progress_line.h"
#include "task/run_recording.h"
#include "task/run_summary.h"
#include "task/sync_params.h"
#include "transport/transport.h"

namespace krel::task {
namespace {

// The run proper, inside its recording.
base::Error SyncRunSteps(const ConfigSource& load, const SyncRunRequest& request, metrics::RunTally& tally,
                         const logger::Parameterized& log) {
  base::Result<config::General> cfg = load();
  if (!cfg) return cfg.error();
  if (!request.allow_drop) return request.allow_drop.error();
  // From here on nothing reads the configuration or its files again.
  config::RunSettings settings = config::ResolveRunSettings(std::move(*cfg), config::RunReach::kUploads);
  if (request.read_time_limit && settings.directory) settings.directory->read_time_limit = *request.read_time_limit;
  const transport::Transport tr(request.upload_ctx, *settings.integration);

  auto snapshot = safeguard::GuardHooks(settings.file, *request.allow_drop);
  if (!snapshot) {
    log.Named("safeguard.GuardHooks").Error(snapshot.error().Message());
    return snapshot.error();
  }
  action::GetUsersParams params = syncParams(settings.file, request.cause);
  params.snapshot = std::move(*snapshot);
  params.tally = &tally;
  if (request.future_runs > 0) {
    auto future = ComingRunTimes(settings.file, request.future_runs);
    if (!future) {
      log.Named("getSchedule").Error(future.error().Message());
    } else {
      for (const auto& t : *future) params.future_schedules.push_back(util::ZonedTime::Local(t));
    }
  }

  auto send = [&tr](int number, const std::string& package) { return tr.Send(number, package); };
  base::Error err = ReadDirectory(request.read_ctx, settings, std::move(params), send, request.show_progress);
  if (err) log.Named("GetUsers").Nested(err.Message());
  return err;
}

}  // namespace

base::Error ReadDirectory(const base::ContextPtr& ctx, const config::RunSettings& settings,
                          action::GetUsersParams params, const action::PackageHandler& handler, bool show_progress) {
  if (!show_progress) return action::GetUsers(ctx, settings, params, handler);
  // Ended before anything else is printed, so that it keeps a line of its own.
  ProgressLine progress(STDERR_FILENO, "sent");
  params.on_tally = progress.Listener();
  return action::GetUsers(ctx, settings, params, handler);
}

SyncRunOutcome RunSync(const ConfigSource& load, const SyncRunRequest& request, metrics::RunRecorder* recorder,
                       const logger::Parameterized& log) {
  RunRecording run(recorder, log);
  base::Error err = SyncRunSteps(load, request, run.Tally(), log);
  if (request.on_done) request.on_done(err);
  err = run.Finish(std::move(err));
  log.Named("run").Info(RunSummary(run.Tally(), err));
  return SyncRunOutcome{std::move(err), run.Tally()};
}

}  // namespace krel::task
