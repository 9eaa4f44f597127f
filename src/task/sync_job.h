#pragma once

#include <chrono>

#include "config/flag_store.h"
#include "logger/parameterized.h"
#include "metrics/run_recorder.h"
#include "scheduler/schedule.h"

namespace krel::task {

// How long a scheduled run may spend reading the directory. Uploads are not
// bounded by it.
inline constexpr std::chrono::minutes kSyncReadTimeLimit{30};

// How many coming runs a scheduled package announces.
inline constexpr std::size_t kSyncFutureSchedules = 5;

// The scheduled synchronisation: loads the configuration afresh, reads the
// directory within `read_limit` and uploads every package under the root
// context. True when every package went. Every run, whichever step it ends
// at, is counted by `recorder` when there is one, and a failed one ends with
// an error line that says why. The service passes kSyncReadTimeLimit unless
// its tests set a shorter one to cut a read off.
bool runSyncJob(const base::ContextPtr& root, const config::FlagStore& provider, const logger::Parameterized& log,
                std::chrono::nanoseconds read_limit, metrics::RunRecorder* recorder = nullptr);

// runSyncJob with the read limit `read_limit` (the service's is
// kSyncReadTimeLimit), as a scheduler task. `provider` and `recorder` (may be
// null) must outlive the scheduler that runs it.
scheduler::Executor syncJob(const base::ContextPtr& root, const config::FlagStore& provider, logger::Parameterized log,
                            metrics::RunRecorder* recorder, std::chrono::nanoseconds read_limit);

}  // namespace krel::task
