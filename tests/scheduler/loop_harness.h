#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "scheduler/scheduler.h"
#include "support/fake_clock.h"

namespace krel::scheduler {

// A service on a fake clock, and the local times at which its jobs ran.
// Before each sleep of the loop the harness lets the runs in progress end,
// so that every pass sees the stamps and run flags of finished runs.
// Options with only what the loop tests vary.
Options MakeOptions(std::vector<std::string> schedules, std::map<std::string, Executor> pool,
                    Duration taskStartDelay = Duration::zero());

class LoopHarness {
 public:
  explicit LoopHarness(TimePoint start);
  ~LoopHarness();

  // A job that records when it ran and reports `result`.
  Executor Job(bool result);
  // Builds the service on the fake clock; the loop starts at once.
  void Start(Options options);
  // Lets the fake time run to `limit` and waits until the loop stands there.
  void RunUntil(TimePoint limit);
  // When off, the loop no longer waits for runs to end before it sleeps.
  void WaitForRuns(bool on) { wait_for_runs_ = on; }
  // Cancels the root context and waits for the service to stop.
  void Stop();

  std::vector<std::string> RunTimes() const;  // "YYYY-MM-DD hh:mm:ss", local
  testing::FakeClock& clock() { return *clock_; }
  Service& ServiceUnderTest() { return *service_; }

 private:
  std::shared_ptr<testing::FakeClock> clock_;
  base::ContextPtr root_;
  base::CancelFunc cancel_;
  std::unique_ptr<Service> service_;
  std::atomic<Service*> running_{nullptr};
  std::atomic<bool> wait_for_runs_{true};
  mutable std::mutex mu_;
  std::vector<TimePoint> runs_;
};

}  // namespace krel::scheduler
