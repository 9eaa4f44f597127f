#pragma once

#include "base/error.h"
#include "config/provider.h"

namespace krel::cmd {

// Applies the environment switches and the logging settings of the
// configuration to the logger. Level precedence: -log-level, LOG_LEVEL,
// log_level of the file, debug.
base::Error doInit(const config::Provider& provider);

}  // namespace krel::cmd
