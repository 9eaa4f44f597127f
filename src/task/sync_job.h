#pragma once

#include <chrono>
#include <optional>

#include "config/flag_store.h"
#include "logger/parameterized.h"
#include "metrics/run_recorder.h"
#include "scheduler/schedule.h"

namespace krel::task {

// How many coming runs a scheduled package announces.
inline constexpr std::size_t kSyncFutureSchedules = 5;

// The scheduled synchronisation: loads the configuration afresh, reads the
// directory within the file's ldap.read_time_limit (or `read_limit` when
// set: tests of the service cut a read off with it) and uploads every
// package under the root context. True when every package went. Every run,
// whichever step it ends at, is counted by `recorder` when there is one, and
// a failed one ends with an error line that says why.
bool runSyncJob(const base::ContextPtr& root, const config::FlagStore& flags, const logger::Parameterized& log,
                std::optional<std::chrono::milliseconds> read_limit = std::nullopt,
                metrics::RunRecorder* recorder = nullptr);

// runSyncJob as a scheduler task. `flags` and `recorder` (may be null)
// must outlive the scheduler that runs it.
scheduler::Executor syncJob(const base::ContextPtr& root, const config::FlagStore& flags, logger::Parameterized log,
                            metrics::RunRecorder* recorder, std::optional<std::chrono::milliseconds> read_limit);

}  // namespace krel::task
