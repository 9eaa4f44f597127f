#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "logger/parameterized.h"
#include "scheduler/scheduler.h"

namespace krel::scheduler {

// What the loop and the runs share with the service. The threads hold it by
// shared_ptr, so it lives as long as the last of them.
struct Service::State {
  base::ContextPtr ctx_root;
  logger::Parameterized logger{"scheduler"};
  std::vector<Schedule> schedules;
  Duration loop_delay = kLoopDelay;
  Duration task_start_delay = kDefaultTaskStartDelay;
  TaskPool task_pool;
  std::shared_ptr<const Clock> clock;
  std::function<void()> heartbeat;  // only called from the loop's thread
  Duration heartbeat_every{0};

  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  mutable std::mutex runs_mu;
  std::list<Run> runs;

  // Joins the runs that have ended, so that a long-lived service does not
  // collect one thread per run.
  void reapRuns();
  // Joins every run; no run may be started meanwhile.
  void joinRuns();
};

void runLoop(const std::shared_ptr<Service::State>& state);
bool doTask(const std::shared_ptr<Service::State>& state, Schedule& schedule, const Executor& job);

}  // namespace krel::scheduler
