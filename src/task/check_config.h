#pragma once

#include <ostream>

#include "base/error.h"
#include "config/general.h"

namespace krel::task {

// Resolves every section a synchronisation needs, logging each problem
// under the accessor's name; the error of the first failing one, if any.
base::Error checkConfig(const config::General& cfg);

// The command check-config: the verdict on `out`; never fails.
base::Error CheckConfig(const config::General& cfg, std::ostream& out);

}  // namespace krel::task
