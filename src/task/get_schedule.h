#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/flag_store.h"
#include "scheduler/clock.h"

namespace krel::task {

// The command get-schedule: prints the next runs of the configured
// schedules; -limit says how many (default 5, 0 for all within the horizon).
base::Error GetScheduleCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out);

// Prints the next `count` runs of the configuration's schedules.
base::Error PrintComingRuns(const config::General& cfg, std::size_t count, std::ostream& out);

// The times of the next `count` runs, for the metadata of a synchronisation;
// empty when no schedule comes due within the horizon.
base::Result<std::vector<scheduler::TimePoint>> ComingRunTimes(const config::General& cfg, std::size_t count);

}  // namespace krel::task
