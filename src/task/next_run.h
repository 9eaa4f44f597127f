#pragma once

#include <optional>
#include <string>
#include <vector>

#include "metrics/run_recorder.h"
#include "scheduler/clock.h"
#include "scheduler/scheduler.h"

namespace krel::task {

// When the service starts its next synchronisation after `now`: the first
// coming run of the schedule lines of the task "full", the only task it has;
// none when none comes due within the forecast's horizon.
std::optional<scheduler::TimePoint> NextSyncRun(const std::vector<std::string>& schedules, scheduler::TimePoint now);

// `job`, after which `recorder` (when there is one) learns when the next run
// is due; it learns it once right away, too.
scheduler::Executor PublishingNextRun(scheduler::Executor job, metrics::RunRecorder* recorder,
                                      std::vector<std::string> schedules);

}  // namespace krel::task
