#pragma once

#include <ostream>

#include "base/context.h"
#include "base/error.h"
#include "config/flag_store.h"

namespace krel::task {

// The command sync-once: reads the whole directory and uploads every package
// to the integration API; "data has been sent" on `out` when all went.
base::Error SyncOnce(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out);

}  // namespace krel::task
