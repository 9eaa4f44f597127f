/*
 * Keeps deadlines in a heap with the earliest on top: Schedule pushes an entry and wakes the
 * thread, which sleeps until the top one is due and then cancels its context if that still exists.
 */
#include "base/deadline_timer.h"

namespace krel::base {

DeadlineTimer& DeadlineTimer::Instance() {
  static DeadlineTimer timer;
  return timer;
}

DeadlineTimer::DeadlineTimer() : thread_([this](const std::stop_token& stop) { Run(stop); }) {}

void DeadlineTimer::Schedule(const ContextPtr& ctx, Clock::time_point deadline) {
  {
    std::lock_guard lock(mu_);
    queue_.push({deadline, ctx});
  }
  cv_.notify_one();
}

void DeadlineTimer::Run(const std::stop_token& stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      cv_.wait(lock, stop, [this] { return !queue_.empty(); });
      continue;
    }
    // A copy, because Schedule can reorder the heap while the wait has the mutex released.
    Entry next = queue_.top();
    if (Clock::now() < next.deadline) {
      // Woken early by an earlier deadline, or by the stop.
      cv_.wait_until(lock, stop, next.deadline, [&] { return queue_.top().deadline < next.deadline; });
      continue;
    }
    queue_.pop();
    // Released first, since callbacks of the ended context run on this thread and one that calls
    // Schedule would deadlock.
    lock.unlock();
    if (ContextPtr ctx = next.ctx.lock()) ctx->Cancel(ErrDeadlineExceeded());
    lock.lock();
  }
}

}  // namespace krel::base
