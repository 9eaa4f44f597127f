/*
 * Polls with pauses of 10 ms. The condition is checked at least once, even with a zero limit, and
 * a slow check can overrun the limit.
 */
#include "support/eventually.h"

#include <thread>

namespace krel::testing {

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace krel::testing
