#include "task/sync_once.h"

#include "logger/parameterized.h"
#include "safeguard/snapshot_guard.h"
#include "sync/recording.h"
#include "sync/synchronise.h"
#include "task/check_config.h"

namespace krel::task {

base::Error SyncOnce(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out) {
  const logger::Parameterized log("SyncOnce");
  auto cfg = config::LoadConfig(flags, log);
  if (!cfg) return cfg.error();
  // The check logs what it finds; a run by hand goes ahead regardless, so a
  // file without schedules can still be synchronised.
  (void)LogConfigProblems(*cfg);

  // A run by hand serves no endpoint: it is over before anyone scrapes it.
  // A wrong metrics section fails it before anything is read.
  auto recorder = sync::MetricsRecorder(cfg->ResolveMetrics(), false, log);
  if (!recorder) return recorder.error();

  sync::SyncRequest request;
  request.cause = "sync-once";
  request.read_ctx = ctx;
  request.upload_ctx = ctx;
  // The one way past the deletion safeguard, for an operator who really
  // removed many users. A flag that cannot be read fails the run.
  request.allow_drop = flags.GetFlagBoolDefault("allow-drop", false);
  if (!request.allow_drop) log.Named("provider.GetFlagBool").Error(request.allow_drop.error().Message());
  request.show_progress = true;
  request.on_done = [&out](const base::Error& err) {
    // Every package went when only the state file could not be written; the
    // run still fails so that the operator fixes the state file before the
    // next run compares with an older snapshot.
    if (!err || err.Is(safeguard::ErrStateNotWritten())) out << "data has been sent\n" << std::flush;
  };
  return sync::Synchronise([&cfg] { return std::move(cfg); }, request, recorder->get(), log).err;
}

}  // namespace krel::task
