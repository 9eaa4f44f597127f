#include "task/sync_once.h"

#include <unistd.h>

#include "action/get_users.h"
#include "logger/parameterized.h"
#include "safeguard/snapshot_guard.h"
#include "task/check_config.h"
#include "task/progress_line.h"
#include "task/run_recording.h"
#include "task/sync_params.h"
#include "transport/transport.h"

namespace krel::task {

namespace {

base::Error syncOnceRun(const base::ContextPtr& ctx, config::FlagStore& provider, const config::General& cfg, std::ostream& out,
                        metrics::RunTally& tally) {
  const logger::Parameterized log("SyncOnce");
  const transport::Transport tr = transport::New(ctx, cfg.integration);

  // The one way past the deletion safeguard, for an operator who really
  // removed many users.
  auto allow_drop = provider.GetFlagBoolDefault("allow-drop", false);
  if (!allow_drop) {
    log.Named("provider.GetFlagBool").Error(allow_drop.error().Message());
    return allow_drop.error();
  }
  auto snapshot = safeguard::GuardHooks(cfg, *allow_drop);
  if (!snapshot) {
    log.Named("safeguard.GuardHooks").Error(snapshot.error().Message());
    return snapshot.error();
  }
  action::GetUsersParams params = syncParams(cfg, "sync-once");
  params.snapshot = std::move(*snapshot);
  params.tally = &tally;
  auto send = [&tr](int number, const std::string& package) { return tr.Send(number, package); };
  base::Error err;
  {
    // Ended before anything else is printed, so that it keeps a line of its own.
    ProgressLine progress(STDERR_FILENO, "sent");
    params.on_tally = progress.Listener();
    err = action::GetUsers(ctx, cfg, params, send);
    params.on_tally = nullptr;  // it points at the line, which ends here
  }
  if (err) {
    log.Named("GetUsers").Nested(err.Message());
    // Every package went; the run still fails so that the operator fixes the
    // state file before the next run compares with an older snapshot.
    if (err.Is(safeguard::ErrStateNotWritten())) out << "data has been sent\n" << std::flush;
    return err;
  }
  out << "data has been sent\n" << std::flush;
  return {};
}

}  // namespace

base::Error SyncOnce(const base::ContextPtr& ctx, config::FlagStore& provider, std::ostream& out) {
  const logger::Parameterized log("SyncOnce");
  auto cfg = config::LoadConfig(provider, log);
  if (!cfg) return cfg.error();
  // The check logs what it finds; a run by hand goes ahead regardless, so a
  // file without schedules can still be synchronised.
  (void)LogConfigProblems(*cfg);

  // A run by hand serves no endpoint: it is over before anyone scrapes it.
  // A wrong metrics section fails it before anything is read.
  auto recorder = MetricsRecorder(*cfg, false, log);
  if (!recorder) return recorder.error();
  RunRecording run(recorder->get(), log);
  return run.Finish(syncOnceRun(ctx, provider, *cfg, out, run.Tally()));
}

}  // namespace krel::task
