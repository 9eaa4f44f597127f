/*
 * Carries out one synchronisation from loading the configuration to logging the summary.
 * Synchronise owns the RunRecording, and SyncSteps resolves the safeguard and the plan, builds the
 * production seams on its stack and hands them to Run. One recording passes through every step, so
 * its tally can be summarised wherever the run ended.
 */
#include "sync/synchronise.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "sync/plan.h"
#include "sync/production_seams.h"
#include "sync/progress_line.h"
#include "sync/recording.h"
#include "sync/run.h"
#include "sync/run_summary.h"

namespace krel::sync {
namespace {

// The plan and the safeguard of one synchronisation, then the run over the
// production seams. `done` ends every way out, before the run is counted.
base::Error SyncSteps(const ConfigSource& load, const SyncRequest& request, RunRecording& recording,
                      const std::function<void(const base::Error&)>& done, const logger::Parameterized& log) {
  // For the ways out before Run. Once Run is called, `run.on_done` and `run.recording` take over.
  auto ended = [&](base::Error err) {
    done(err);
    return recording.Finish(std::move(err));
  };
  base::Result<config::General> cfg = load();
  if (!cfg) return ended(cfg.error());
  if (!request.allow_drop) return ended(request.allow_drop.error());

  auto safeguard = ResolveSafeguardPlan(*cfg, *request.allow_drop ? DropPolicy::kAllow : DropPolicy::kRefuse);
  std::optional<RunGuardSeam> guard;
  // Without settings `guard` stays empty, and Run gets a null guard.
  if (safeguard && safeguard->settings) {
    auto opened = safeguard::RunGuard::Open(*safeguard->settings, safeguard->drop == DropPolicy::kAllow);
    // An opening failure replaces the resolved plan, so that the one check below logs and returns
    // either kind of error.
    if (!opened) safeguard = base::Fail(opened.error());
    if (opened) guard.emplace(std::move(*opened));
  }
  if (!safeguard) {
    log.Named("safeguard.GuardHooks").Error(safeguard.error().Message());
    return ended(safeguard.error());
  }

  PlanChoices choices;
  choices.cause = request.cause;
  choices.uploads = true;
  choices.read_time_limit = request.read_time_limit;
  if (request.coming_runs) choices.future_schedules = request.coming_runs(*cfg);
  auto plan = ResolvePlan(*cfg, choices);
  if (!plan) {
    log.Named("GetUsers").Nested(plan.error().Message());
    return ended(plan.error());
  }
  plan->safeguard = std::move(*safeguard);

  // Ended before anything else is printed, so that it keeps a line of its own.
  std::optional<ProgressLine> progress;
  // Optional, so that `on_done` can end the line while Run is still going.
  if (request.show_progress) progress.emplace(STDERR_FILENO, "sent");
  LdapDirectory directory(*plan->directory);
  ApiUploader uploader(transport::Transport(request.upload_ctx, *plan->upload));
  const SystemClock clock;
  RunRequest run;
  run.read_ctx = request.read_ctx;
  run.recording = &recording;
  if (progress) run.on_tally = progress->Listener();
  run.on_done = [&](const base::Error& err) {
    progress.reset();
    if (err) log.Named("GetUsers").Nested(err.Message());
    done(err);
  };
  // Seams holds references and bare pointers to the locals above, which live until Run has
  // returned.
  return Run(*plan, Seams{directory, &uploader, guard ? &*guard : nullptr, clock}, run);
}

}  // namespace

SyncOutcome Synchronise(const ConfigSource& load, const SyncRequest& request, metrics::RunRecorder* recorder,
                        const logger::Parameterized& log) {
  RunRecording recording(recorder, log);
  const auto done = [&request](const base::Error& err) {
    if (request.on_done) request.on_done(err);
  };
  base::Error err = SyncSteps(load, request, recording, done, log);
  // The summary must be made before `err` is moved into the outcome.
  log.Named("run").Info(RunSummary(recording.Tally(), err));
  return SyncOutcome{std::move(err), recording.Tally()};
}

}  // namespace krel::sync
