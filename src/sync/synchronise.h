#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "logger/parameterized.h"
#include "metrics/run_recorder.h"
#include "metrics/run_tally.h"
#include "util/time_format.h"

namespace krel::sync {

// What differs between the two ways a synchronisation starts: an operator's
// sync-once and a run of the schedule. Everything else is the same run.
struct SyncRequest {
  std::string cause;  // "sync-once" or "schedule", into every package
  // The directory is read under `read_ctx`; the packages are uploaded under
  // `upload_ctx`, so that a read limit never cuts an upload off halfway.
  base::ContextPtr read_ctx;
  base::ContextPtr upload_ctx;
  // The read's time limit instead of the file's ldap.read_time_limit, for
  // tests of the service that need a run cut off by it; none: the file's.
  std::optional<std::chrono::milliseconds> read_time_limit;
  // Whether the deletion safeguard lets a large drop through (only an
  // operator's -allow-drop does), or why the flag could not be read.
  base::Result<bool> allow_drop = false;
  // The coming runs of the schedule that every package announces; none
  // when not given.
  std::function<std::vector<util::ZonedTime>(const config::General& cfg)> coming_runs;
  // The terminal's progress line, for a run started by hand.
  bool show_progress = false;
  // Told how the run went, before it is counted (when given): sync-once's
  // line on standard output comes before anything the counting logs.
  std::function<void(const base::Error& err)> on_done;
};

// How a run ended, and what it counted on its way.
struct SyncOutcome {
  base::Error err;
  metrics::RunTally tally;
};

// Gives the run its configuration: loaded for it, or loaded already.
using ConfigSource = std::function<base::Result<config::General>()>;

// One synchronisation: takes the configuration from `load`, resolves the
// run's plan (the secrets are read here, once), opens the deletion
// safeguard, and runs over the directory and the integration API. Whatever
// step it ends at, a configuration that could not be loaded included, the
// run is counted in `recorder` (may be null) and in the status record, and
// its summary (RunSummary) is logged at info level under `log`'s step "run".
SyncOutcome Synchronise(const ConfigSource& load, const SyncRequest& request, metrics::RunRecorder* recorder,
                        const logger::Parameterized& log);

}  // namespace krel::sync
