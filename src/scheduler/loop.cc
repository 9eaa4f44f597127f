#include <algorithm>
#include <system_error>

#include "scheduler/service_state.h"

namespace krel::scheduler {
namespace {

// Waits `d` on the scheduler's clock unless the root context ends first;
// true when the whole time passed. With a heartbeat the wait is cut into
// slices no longer than its interval and the heartbeat is called before
// each, so a watchdog hears from the loop through its long pauses and
// misses it only when the loop is stuck.
bool pauseWithHeartbeat(const Service::State& state, Duration d) {
  if (!state.heartbeat || state.heartbeat_every <= Duration::zero()) return state.clock->Sleep(state.ctx_root, d);
  Duration left = d;
  do {
    state.heartbeat();
    const Duration slice = std::min(left, state.heartbeat_every);
    if (!state.clock->Sleep(state.ctx_root, slice)) return false;
    left -= slice;
  } while (left > Duration::zero());
  return true;
}

}  // namespace

void runLoop(const std::shared_ptr<Service::State>& state) {
  const logger::Parameterized log = state->logger.Named("loop");
  for (;;) {
    if (!pauseWithHeartbeat(*state, state->loop_delay)) return;
    for (Schedule& s : state->schedules) {
      // Exact match: the pool's names are lower case, the schedule's as written.
      auto it = state->task_pool.find(s.task_name);
      if (it == state->task_pool.end()) {
        log.With("taskName", s.task_name).Info("task not found");
        continue;
      }
      // Spreads the runs of one pass apart instead of starting them together.
      if (doTask(state, s, it->second) && state->task_start_delay > Duration::zero()) {
        if (!pauseWithHeartbeat(*state, state->task_start_delay)) return;
      }
    }
  }
}

bool doTask(const std::shared_ptr<Service::State>& state, Schedule& schedule, const Executor& job) {
  std::optional<Stamp> stamp = schedule.timeHasCome(LocalWallTime(state->clock->Now()));
  if (!stamp) return false;

  const logger::Parameterized log = state->logger.Named("doTask").With("taskName", schedule.task_name);
  bool idle = false;
  if (!schedule.use.compare_exchange_strong(idle, true)) {
    log.Debug("task in progress");
    return false;
  }

  state->reapRuns();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The run owns the shared state, so the schedule it points into outlives it.
  auto run = [state, &schedule, job, log, stamp = *stamp, ended] {
    log.Debug("task is running");
    // A failed run leaves the old stamp, so the next pass tries again while
    // the schedule still matches.
    if (job()) schedule.setStamp(stamp);
    bool running = true;
    if (!schedule.use.compare_exchange_strong(running, false)) log.Error("The value 'use' must be 'true'");
    log.Debug("task completed");
    ended->store(true);
  };
  std::thread thread;
  try {
    thread = std::thread(std::move(run));
  } catch (const std::system_error& e) {
    schedule.use.store(false);
    log.Error(e.what());
    return false;
  }
  std::lock_guard lock(state->runs_mu);
  state->runs.push_back(Service::State::Run{std::move(thread), std::move(ended)});
  return true;
}

}  // namespace krel::scheduler
