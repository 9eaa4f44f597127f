#pragma once

#include <ostream>

#include "base/context.h"
#include "base/error.h"
#include "config/flag_store.h"

namespace krel::task {

// The command preview: reads the directory as sync-once would, compares the
// snapshot with the last accepted one and shows what a run would change,
// sending nothing and writing no state. `-format text|json`, `-limit N`
// users of each kind (20 when not given, 0 for all).
base::Error Preview(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out);

// What Preview returns, once it has shown everything, when the safeguard
// would refuse the snapshot; the process then exits with kPreviewRefusedExit.
const base::Error& ErrPreviewRefused();
inline constexpr int kPreviewRefusedExit = 2;

}  // namespace krel::task
