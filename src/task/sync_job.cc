#include "task/sync_job.h"

#include <fmt/format.h>

#include "base/context.h"
#include "task/sync_run.h"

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

// `err` of a run whose read was cut off by its limit, saying so.
base::Error ExplainReadLimit(base::Error err, const base::ContextPtr& read_ctx, std::chrono::nanoseconds read_limit) {
  if (err.Is(base::ErrDeadlineExceeded()) && read_ctx->Err().Is(base::ErrDeadlineExceeded())) {
    return base::Error::Explained(err, fmt::format("the directory was not read within the scheduled run's limit "
                                                   "of {}: {}",
                                                   LimitText(read_limit), err.Explanation()));
  }
  return err;
}

}  // namespace

bool runSyncJob(const base::ContextPtr& root, const config::FlagStore& provider, const logger::Parameterized& log,
                std::chrono::nanoseconds read_limit, metrics::RunRecorder* recorder) {
  auto [read_ctx, cancel] =
      base::WithTimeout(root, std::chrono::duration_cast<base::Clock::duration>(read_limit));
  SyncRunRequest request;
  request.cause = "schedule";
  request.read_ctx = read_ctx;
  // The uploads run under the root context: the read limit must not cut a
  // package off halfway through its upload.
  request.upload_ctx = root;
  // A scheduled run never lets a large drop through: that takes an
  // operator's sync-once.
  request.allow_drop = false;
  request.future_runs = kSyncFutureSchedules;
  // Every run reads the file again, so an edited configuration takes effect
  // without a restart.
  SyncRunOutcome run = RunSync([&] { return config::LoadConfig(provider, log); }, request, recorder, log);
  const base::Error err = ExplainReadLimit(run.err, read_ctx, read_limit);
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
