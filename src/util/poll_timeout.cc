/*
 * Converts a deadline into the int milliseconds that poll takes, with 0 for one already reached.
 */
#include "util/poll_timeout.h"

#include <chrono>
#include <climits>

namespace krel::util {

int PollMilliseconds(base::Clock::time_point now, std::optional<base::Clock::time_point> deadline) {
  if (!deadline) return -1;
  if (*deadline <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count();
  // A wait beyond INT_MAX, about 24.8 days, is cut short.
  return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace krel::util
