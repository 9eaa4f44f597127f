#include "task/sync.h"

#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "status/unix_server.h"
#include "logger/parameterized.h"
#include "status/app_status.h"
#include "metrics/run_recorder.h"
#include "scheduler/scheduler.h"
#include "service/notify.h"
#include "sync/recording.h"
#include "task/check_config.h"
#include "task/next_run.h"
#include "task/pass_period.h"
#include "task/sync_job.h"

namespace krel::task {
namespace {

// Pause after a pass of the scheduler has started a run.
constexpr scheduler::Duration kTaskStartDelay = std::chrono::seconds(30);

}  // namespace

base::Error Sync(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream&) {
  const logger::Parameterized log("Sync");

  auto cfg = config::LoadConfig(flags, log);
  if (!cfg) return cfg.error();

  // Problems are logged and the service starts anyway: every run loads the
  // file again, so a fix takes effect without a restart.
  (void)LogConfigProblems(*cfg);

  status::AppStatus::Instance().SetOnSync();

  auto automation = cfg->ResolveAutomation();
  if (!automation) {
    log.Named("GetAutomation").Error(automation.error().Message());
    return automation.error();
  }
  log.Info("schedules: {}", fmt::join(automation->schedules, ", "));

  auto passPeriod = passPeriodFromEnv();
  if (!passPeriod) {
    log.Named("passPeriodFromEnv").Error(passPeriod.error().Message());
    return passPeriod.error();
  }
  auto readLimit = readLimitFromEnv();
  if (!readLimit) {
    log.Named("readLimitFromEnv").Error(readLimit.error().Message());
    return readLimit.error();
  }

  // A listener that cannot start stops the service, as the status socket does.
  auto recorder = sync::MetricsRecorder(cfg->ResolveMetrics(), true, log);
  if (!recorder) return recorder.error();

  auto server = status::UnixServer::Listen(log, ctx, cfg->params.unix_sock_path);
  if (!server) {
    log.Named("core.NewUnixServer").Error(server.error().Message());
    return server.error();
  }

  // Under systemd with a watchdog the scheduler's loop carries the
  // heartbeat: a wedged loop then gets the service restarted. The heartbeat
  // holds the notifier too, so no order of destruction can leave it dangling.
  auto notifier = std::make_shared<const service::Notifier>(log);

  scheduler::Options options;
  options.task_start_delay = kTaskStartDelay;
  options.schedules = automation->schedules;
  // Each run reads within the file's ldap.read_time_limit, unless the
  // environment of a test sets a limit of its own.
  std::optional<std::chrono::milliseconds> read_limit;
  if (*readLimit) read_limit = std::chrono::duration_cast<std::chrono::milliseconds>(**readLimit);
  options.task_pool = {{"full", PublishingNextRun(syncJob(ctx, flags, log, recorder->get(), read_limit),
                                                recorder->get(), options.schedules)}};
  if (notifier->HeartbeatEvery() > scheduler::Duration::zero()) {
    options.heartbeat = [notifier] { notifier->Heartbeat(); };
    options.heartbeat_every = notifier->HeartbeatEvery();
  }
  if (*passPeriod) {
    options.loop_delay = **passPeriod;
    log.Info("pass period: {} ms, set by {}",
             std::chrono::duration_cast<std::chrono::milliseconds>(**passPeriod).count(), kPassPeriodEnv);
  }
  if (*readLimit) {
    log.Info("read limit of a scheduled run: {} ms, set by {}",
             std::chrono::duration_cast<std::chrono::milliseconds>(**readLimit).count(), kReadLimitEnv);
  }

  auto service = scheduler::Service::Start(ctx, std::move(options));
  if (!service) {
    log.Named("scheduler.New").Nested(service.error().Message());
    // Dropping the server on the way out closes it and removes its socket
    // file, so the next start finds the path free.
    return service.error();
  }
  log.Info("scheduler is started");
  // Only now: the status socket listens and the loop runs. A failed start
  // above returns without it, and systemd sees the exit as a failed start.
  notifier->Ready();

  ctx->Wait();
  // Told before the wait for the runs in progress, which may take a while.
  notifier->Stopping();
  (*service)->Wait();
  // The process must not exit before the listener is closed and its socket
  // file removed, or the next start would find the path taken.
  (*server)->Wait();
  log.Info("scheduler is stopped");
  return {};
}

}  // namespace krel::task
