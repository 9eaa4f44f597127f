/*
 * Counts threads from Linux's /proc and polls conditions every 10 ms until a deadline.
 */
#include "support/threads.h"

#include <filesystem>
#include <thread>

namespace krel::testing {

int ThreadCount() {
  int n = 0;
  std::error_code ec;
  // With ec, a failed read ends the count instead of throwing.
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // Checked after the condition, which therefore runs at least once, even with a zero limit.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool WaitForThreadCount(int count, std::chrono::milliseconds limit) {
  return Eventually([count] { return ThreadCount() <= count; }, limit);
}

}  // namespace krel::testing
