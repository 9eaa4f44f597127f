#pragma once

#include <chrono>
#include <string_view>

#include "metrics/run_tally.h"

namespace krel::metrics {

enum class RunResult {
  kSuccess,
  kFailure,
  kRefused,  // the deletion safeguard held the snapshot back
};

// The label a result has in metrics.
std::string_view RunResultLabel(RunResult result);

// One finished synchronisation run, whichever step it ended at.
struct RunReport {
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point finished;
  RunResult result = RunResult::kFailure;
  RunTally tally;
};

}  // namespace krel::metrics
