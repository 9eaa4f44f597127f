#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "scheduler/clock.h"

namespace krel::task {

// Test seams of `sync`, set in the environment.

// Sets the period of the scheduler's passes in `sync`, in milliseconds. Meant
// for tests that wait for a pass; unset, the scheduler keeps its own period.
inline constexpr const char* kPassPeriodEnv = "KREL_SCHEDULER_PASS_PERIOD_MS";
// The longest period the variable may set: a day is already far beyond any
// use, and the bound keeps the conversion to nanoseconds far from overflow.
inline constexpr std::chrono::milliseconds kMaxPassPeriod = std::chrono::hours(24);

// The period `text` sets: none for an empty text (as if unset), an error
// naming the variable for anything but a whole number of milliseconds from 1
// to kMaxPassPeriod.
base::Result<std::optional<scheduler::Duration>> parsePassPeriod(std::string_view text);

// The period the environment sets, read as parsePassPeriod reads it; none
// when the variable is unset.
base::Result<std::optional<scheduler::Duration>> passPeriodFromEnv();

// Sets how long a scheduled run of `sync` may read the directory, in
// milliseconds, instead of the file's ldap.read_time_limit (whole seconds).
// Meant for tests that need a run cut off by the limit; read as the pass
// period is.
inline constexpr const char* kReadLimitEnv = "KREL_SYNC_READ_LIMIT_MS";

// The read limit the environment sets; none when the variable is unset.
base::Result<std::optional<scheduler::Duration>> readLimitFromEnv();

}  // namespace krel::task
