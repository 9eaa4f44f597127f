#include "support/eventually.h"

#include <algorithm>
#include <thread>

namespace krel::testing {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Short waits first, for conditions that hold a moment later (a thread
  // that finishes a step), growing to a step that costs the machine little.
  std::chrono::microseconds step{100};
  constexpr std::chrono::microseconds kLongestStep{10'000};
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
    step = std::min(step * 2, kLongestStep);
  }
  return true;
}

}  // namespace krel::testing
