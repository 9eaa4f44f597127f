#pragma once

#include <ostream>

#include "base/context.h"
#include "base/error.h"
#include "config/flag_store.h"

namespace krel::task {

// The command sync, run by the service manager: answers status requests and
// runs the scheduled synchronisations until the root context ends. Returns
// only after a stop (no error) or a failed start; by then the status socket
// file is gone.
base::Error Sync(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out);

}  // namespace krel::task
