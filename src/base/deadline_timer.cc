#include "base/deadline_timer.h"

#include <condition_variable>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace krel::base {

struct DeadlineTimer::Impl {
  struct Entry {
    Clock::time_point deadline;
    std::weak_ptr<Context> ctx;
    bool operator>(const Entry& other) const { return deadline > other.deadline; }
  };
  std::mutex mu;
  std::condition_variable cv;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
};

DeadlineTimer& DeadlineTimer::Instance() {
  // Leaked on purpose: the thread runs until the process ends.
  static DeadlineTimer* timer = new DeadlineTimer();
  return *timer;
}

DeadlineTimer::DeadlineTimer() : impl_(new Impl) {
  std::thread([this] { Run(); }).detach();
}

void DeadlineTimer::Schedule(const ContextPtr& ctx, Clock::time_point deadline) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->queue.push({deadline, ctx});
  }
  impl_->cv.notify_one();
}

void DeadlineTimer::Run() {
  std::unique_lock lock(impl_->mu);
  for (;;) {
    if (impl_->queue.empty()) {
      impl_->cv.wait(lock);
      continue;
    }
    Impl::Entry next = impl_->queue.top();
    if (Clock::now() < next.deadline) {
      impl_->cv.wait_until(lock, next.deadline);
      continue;
    }
    impl_->queue.pop();
    lock.unlock();
    if (ContextPtr ctx = next.ctx.lock()) ctx->Cancel(ErrDeadlineExceeded());
    lock.lock();
  }
}

}  // namespace krel::base
