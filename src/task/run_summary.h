#pragma once

#include <string>

#include "base/error.h"
#include "metrics/run_tally.h"

namespace krel::task {

// The service's line for one run that ended with `err`: its sync ID, how it
// ended, its users, and the users it adds, removes and changes against the
// last accepted snapshot, when the deletion safeguard compared them. A run
// that failed before its snapshot was made has none of these.
std::string RunSummary(const metrics::RunTally& tally, const base::Error& err);

}  // namespace krel::task
