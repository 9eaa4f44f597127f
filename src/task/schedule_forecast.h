#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "scheduler/clock.h"

namespace krel::task {

// The forecast of the configured schedule expressions, as the service
// would run them. `clock` is null except in tests (the host's clock).

// Prints the next `count` runs (0: all within the horizon) as numbered
// lines "N. YYYY-MM-DD hh:mm task:NAME" in the local zone. No run at all is
// not an error.
base::Error printSchedule(const base::ContextPtr& ctx, const std::vector<std::string>& schedules,
                          std::size_t count, std::ostream& out,
                          std::shared_ptr<const scheduler::Clock> clock = nullptr);

// The times of the next `count` runs (0: all within the horizon), possibly
// none.
base::Result<std::vector<scheduler::TimePoint>> listSchedule(const base::ContextPtr& ctx,
                                                              const std::vector<std::string>& schedules,
                                                              std::size_t count,
                                                              std::shared_ptr<const scheduler::Clock> clock = nullptr);

}  // namespace krel::task
