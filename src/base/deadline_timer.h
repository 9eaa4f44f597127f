#pragma once

#include <memory>

#include "base/context.h"

namespace krel::base {

// One process-wide thread that ends contexts whose deadline has passed. It is
// made on first use and never destroyed, so it cannot outlive what it touches:
// it holds contexts only weakly.
class DeadlineTimer {
 public:
  static DeadlineTimer& Instance();
  void Schedule(const ContextPtr& ctx, Clock::time_point deadline);

 private:
  DeadlineTimer();
  void Run();

  struct Impl;
  Impl* impl_;
};

}  // namespace krel::base
