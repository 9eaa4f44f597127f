#pragma once

#include <chrono>
#include <functional>

namespace krel::testing {

// Threads of this process right now.
int ThreadCount();

// Waits until the process runs at most `count` threads: background tasks
// end some time after the work that started them. False if they do not
// within `limit`.
bool WaitForThreadCount(int count, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Waits until `condition` holds; false if it does not within `limit`.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace krel::testing
