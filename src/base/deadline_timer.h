#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "base/context.h"

namespace krel::base {

// One process-wide thread that ends contexts whose deadline has passed. It
// holds contexts only weakly, and its thread is stopped and joined when the
// process ends.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance();
  void Schedule(const ContextPtr& ctx, Clock::time_point deadline);

 private:
  DeadlineTimer();
  void Run(const std::stop_token& stop);

  struct Entry {
    Clock::time_point deadline;
    std::weak_ptr<Context> ctx;
    bool operator>(const Entry& other) const { return deadline > other.deadline; }
  };
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
  // Last: started once the queue exists, stopped before it goes.
  std::jthread thread_;
};

}  // namespace krel::base
