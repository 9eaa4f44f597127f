/*
 * Drives a scheduler service on a fake clock and keeps the fake time of each job run. The
 * constructor installs a hook that holds a sleep until no run is in progress, Start publishes the
 * service to that hook, and RunUntil moves the clock. Jobs add to the list that RunTimes reads,
 * both under one mutex.
 */
#include "scheduler/loop_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/eventually.h"
#include "support/time_zone.h"

namespace krel::scheduler {

using testing::FakeClock;

Options MakeOptions(std::vector<std::string> schedules, std::map<std::string, Executor> pool,
                    Duration taskStartDelay) {
  Options o;
  o.task_start_delay = taskStartDelay;
  o.schedules = std::move(schedules);
  o.task_pool = std::move(pool);
  return o;
}

LoopHarness::LoopHarness(TimePoint start) : clock_(std::make_shared<FakeClock>(start)) {
  std::tie(root_, cancel_) = base::WithCancel(base::Background()).Release();
  clock_->BeforeSleep([this] {
    // No run can have started before the service is published, because the
    // loop starts runs only after its first sleep.
    krel::testing::Eventually([this] {
      Service* s = running_.load();
      return !wait_for_runs_.load() || !s || s->Running() == 0;
    });
  });
}

// Jobs and the hook use this object, and members declared after service_ are destroyed before it,
// so the service has to stop first.
LoopHarness::~LoopHarness() { Stop(); }

Executor LoopHarness::Job(bool result) {
  return [this, result] {
    std::lock_guard lock(mu_);
    runs_.push_back(clock_->Now());
    return result;
  };
}

void LoopHarness::Start(Options options) {
  options.clock = clock_;
  auto s = Service::Start(root_, std::move(options));
  ASSERT_TRUE(s.has_value()) << s.error().Message();
  service_ = std::move(*s);
  // The loop is already live here, so the hook gets the service through this atomic, not service_.
  running_.store(service_.get());
}

void LoopHarness::RunUntil(TimePoint limit) {
  clock_->RunUntil(limit);
  clock_->WaitParked();
}

void LoopHarness::Stop() {
  cancel_();
  if (service_) service_->Wait();
}

std::vector<std::string> LoopHarness::RunTimes() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (TimePoint t : runs_) out.push_back(testing::LocalText(t));
  return out;
}

}  // namespace krel::scheduler
