/*
 * Turns the given options into a shared State, starts the loop on its own thread and later brings
 * that thread and the run threads to an end. Start checks the task names and schedules before it
 * creates the loop thread, so bad input gives an error and no service. Ending has a fixed order:
 * the root context ends, the loop is joined, then the runs are joined. Wait and the destructor
 * share that path through joinLoop.
 */
#include "scheduler/scheduler.h"

#include <algorithm>

#include "scheduler/parser.h"
#include "scheduler/service_state.h"

namespace krel::scheduler {

base::Result<std::unique_ptr<Service>> Service::Start(const base::ContextPtr& ctxRoot, Options options) {
  auto state = std::make_shared<State>();
  // A context of our own below the root, so that the destructor can end the
  // loop even while the root lives on.
  auto [ctx, cancel] = base::WithCancel(ctxRoot).Release();
  state->ctx_root = ctx;
  state->loop_delay = options.loop_delay > Duration::zero() ? options.loop_delay : kLoopDelay;
  state->task_start_delay = options.task_start_delay;
  state->clock = options.clock ? std::move(options.clock) : LocalClock();
  state->heartbeat = std::move(options.heartbeat);
  state->heartbeat_every = options.heartbeat_every;

  auto pool = convToTaskNames(options.task_pool);
  if (!pool) {
    state->logger.Named("convToTaskNames").Error(pool.error().Message());
    return base::Fail(pool.error());
  }
  // "no tacks", misspelt as operators know the message: kept on purpose.
  if (pool->empty()) return base::Fail(base::Error::New("no tacks"));
  state->task_pool = std::move(*pool);

  auto schedules = parseSchedules(options.schedules);
  if (!schedules) {
    state->logger.Named("parseSchedules").Error(schedules.error().Message());
    return base::Fail(schedules.error());
  }
  if (schedules->empty()) return base::Fail(base::Error::New("no schedules"));
  state->schedules = std::move(*schedules);

  // Only an exact zero selects the default here, while loop_delay above falls back for negative
  // values too.
  if (state->task_start_delay == Duration::zero()) state->task_start_delay = kDefaultTaskStartDelay;

  std::unique_ptr<Service> service(new Service(state));
  service->cancel_ = cancel;
  service->loop_ = std::thread([state] { runLoop(state); });
  return service;
}

Service::~Service() {
  if (cancel_) cancel_();
  joinLoop();
}

void Service::Wait() {
  state_->ctx_root->Wait();
  joinLoop();
}

// The lock and joinable() let the loop be joined once even if this is called again. The loop goes
// first because joinRuns needs that no run is started meanwhile.
void Service::joinLoop() {
  std::lock_guard lock(join_mu_);
  if (loop_.joinable()) loop_.join();
  state_->joinRuns();
}

std::size_t Service::Running() const {
  std::lock_guard lock(state_->runs_mu);
  // Runs that have ended stay in the list until they are reaped, so its size would count too many.
  return static_cast<std::size_t>(std::count_if(state_->runs.begin(), state_->runs.end(),
                                                [](const State::Run& r) { return !r.ended->load(); }));
}

void Service::State::reapRuns() {
  std::list<Run> ended;
  {
    std::lock_guard lock(runs_mu);
    for (auto it = runs.begin(); it != runs.end();) {
      // Taken before the splice: afterwards `it` belongs to the other list, and stepping from it
      // would walk that one.
      auto next = std::next(it);
      if (it->ended->load()) ended.splice(ended.end(), runs, it);
      it = next;
    }
  }
  // Joined after runs_mu is released, so Running() does not wait for a thread to finish.
  for (Run& r : ended) r.thread.join();
}

void Service::State::joinRuns() {
  std::list<Run> all;
  {
    std::lock_guard lock(runs_mu);
    all.swap(runs);
  }
  for (Run& r : all) r.thread.join();
}

}  // namespace krel::scheduler
