#pragma once

#include <ostream>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"

namespace krel::task {

// Asks the running service for its status and prints it: at the socket of
// `cfg`'s params.unix_sock_path, where the service listens, or at the fixed
// path without a configuration record. The wait ends
// with `ctx` (the process's root context, which the first stop signal ends).
base::Error Status(const base::ContextPtr& ctx, const config::General* cfg, std::ostream& out);

}  // namespace krel::task
