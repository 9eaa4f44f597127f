#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "scheduler/clock.h"
#include "scheduler/schedule.h"

namespace krel::scheduler {

// Pause before every pass of the loop.
inline constexpr Duration kLoopDelay = std::chrono::seconds(30);
// Pause after a pass has started a run, when the options give none.
inline constexpr Duration kDefaultTaskStartDelay = std::chrono::seconds(60);

struct Options {
  Duration task_start_delay{0};  // 0: kDefaultTaskStartDelay
  std::vector<std::string> schedules;
  std::map<std::string, Executor> task_pool;

  // Unset in production. Tests shorten the pass delay (the service takes
  // it from KREL_SCHEDULER_PASS_PERIOD_MS for its own tests) or bring a clock
  // of their own.
  Duration loop_delay{0};               // 0: kLoopDelay
  std::shared_ptr<const Clock> clock;  // null: LocalClock()

  // Called by the loop at least every `heartbeat_every` of its clock's time,
  // also through its pauses; a loop that is stuck stops calling it. Empty
  // or 0: no heartbeat, and the pauses are taken whole.
  std::function<void()> heartbeat;
  Duration heartbeat_every{0};
};

// Runs named tasks when their schedules come due. Runs go on threads of
// their own, at most one per schedule at a time.
class Service {
 public:
  // Builds the service; its loop is running on return.
  static base::Result<std::unique_ptr<Service>> Start(const base::ContextPtr& ctxRoot, Options options);

  // Ends the loop and waits for it and for the runs still in progress.
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Blocks until the root context ends, then until the loop has returned and
  // the runs in progress have ended (each ends by its own context).
  void Wait();

  // Runs started and not yet ended.
  std::size_t Running() const;

  struct State;

 private:
  explicit Service(std::shared_ptr<State> state) : state_(std::move(state)) {}
  void joinLoop();

  std::shared_ptr<State> state_;
  base::CancelFunc cancel_;
  std::mutex join_mu_;
  std::thread loop_;
};

}  // namespace krel::scheduler
