#pragma once

#include <ostream>

#include "base/error.h"
#include "config/general.h"

namespace krel::task {

// Resolves every section a synchronisation needs and parses the launch
// schedules as the scheduler does, logging each problem under the step that
// found it; the error of the first failing step, if any.
base::Error LogConfigProblems(const config::General& cfg);

// The command check-config: the verdict on `out`; an error when the
// configuration is incorrect, so that the exit status tells scripts.
base::Error CheckConfigCommand(const config::General& cfg, std::ostream& out);

}  // namespace krel::task
