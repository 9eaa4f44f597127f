#pragma once

#include <optional>

#include "base/context.h"

namespace krel::util {

// The poll(2) time-out that ends at `deadline`: -1 without one, rounded up so
// that a wait never wakes just before its deadline and spins.
int PollMilliseconds(base::Clock::time_point now, std::optional<base::Clock::time_point> deadline);

}  // namespace krel::util
