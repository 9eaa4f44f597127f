#pragma once

#include <cstdint>
#include <optional>

#include "scheduler/schedule.h"

namespace krel::scheduler {

// A wall-clock minute as a count from 1970-01-01 00:00 of the wall clock
// itself, that is, read as if the zone kept one offset all along. Inside a
// span of one offset the wall clock is the UTC clock moved by it, so such a
// count turns into an instant by subtracting the offset.
using WallMinute = std::int64_t;

inline constexpr std::int64_t kMinutesPerHour = 60;
inline constexpr std::int64_t kMinutesPerDay = 24 * kMinutesPerHour;

// a / b rounded towards minus infinity (b > 0): minutes and days before 1970
// count backwards from their start like any other.
constexpr std::int64_t floorDivide(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// The first minute in [from, last] at which every field `timesheet` gives
// matches, or none. Whole months, days and hours that cannot match are
// skipped, and within a matching hour it goes straight to the next listed
// minute, so a search across years takes a few thousand steps at most.
std::optional<WallMinute> firstMatchingWallMinute(const Timesheet& timesheet, WallMinute from, WallMinute last);

}  // namespace krel::scheduler
