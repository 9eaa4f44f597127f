#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "scheduler/clock.h"

namespace krel::task {

// The forecast of the configured schedule expressions from `start` on, as
// the service would run them (scheduler::forecastComingRuns).

// Prints the next `count` runs (0: all within the horizon) as numbered
// lines "N. YYYY-MM-DD hh:mm task:NAME" in the local zone. No run at all is
// not an error.
base::Error printSchedule(const std::vector<std::string>& schedules, std::size_t count, std::ostream& out,
                          scheduler::TimePoint start);

// The times of the next `count` runs (0: all within the horizon), possibly
// none.
base::Result<std::vector<scheduler::TimePoint>> listSchedule(const std::vector<std::string>& schedules,
                                                              std::size_t count, scheduler::TimePoint start);

}  // namespace krel::task
