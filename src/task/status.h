#pragma once

#include <ostream>

#include "base/error.h"
#include "config/general.h"

namespace krel::task {

// Asks the running service for its status and prints it. Without a
// configuration record it asks at the default socket path.
base::Error Status(const config::General* cfg, std::ostream& out);

}  // namespace krel::task
