#pragma once

#include "base/error.h"
#include "config/flag_store.h"

namespace krel::cmd {

// Applies the environment switches and the logging settings of the
// configuration to the logger. Level precedence: -log-level, LOG_LEVEL,
// log_level of the file, debug.
base::Error doInit(const config::FlagStore& flags);

}  // namespace krel::cmd
