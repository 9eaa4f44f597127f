#pragma once

#include <chrono>
#include <functional>

namespace krel::testing {

// Waits until `condition` holds; false if it does not within `limit`.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace krel::testing
