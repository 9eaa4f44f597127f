#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include "base/error.h"
#include "scheduler/clock.h"
#include "scheduler/schedule.h"

namespace krel::scheduler {

// How far ahead the forecast looks; a run at the very end still counts.
inline constexpr Duration kForecastHorizon = std::chrono::hours(24 * 1825);
// The forecast looks at the moments the running loop would: one pass every
// 30 s (its default period), the first at the start. So a forecast run
// carries the seconds of the start, or those 30 s later.
inline constexpr Duration kForecastStep = std::chrono::seconds(30);

using ComingRunCallback = std::function<void(TimePoint, const TaskName&)>;

// The coming runs of `schedules` from `start` on, as the service would start
// them if every run succeeded: a schedule runs at the first pass on which its
// fields match the local wall clock, and not again while the stamp of its
// run stays the same (the same minute, hour or day, by the finest field it
// gives). Calls `onRun` for each of the next `count` runs (0: every run up to
// start + kForecastHorizon), in time order and, at equal times, in the order
// of `schedules`. Fails with "no timetables" when there is no schedule and
// with "nothing found" when no run comes within the horizon.
//
// Pure: reads only its arguments and the local zone, and jumps from one
// possible wall-clock minute to the next instead of walking every pass.
base::Error forecastComingRuns(const std::vector<Schedule>& schedules, TimePoint start, std::size_t count,
                               const ComingRunCallback& onRun);

}  // namespace krel::scheduler
