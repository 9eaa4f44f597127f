#pragma once

#include <functional>

#include "base/error.h"
#include "metrics/run_tally.h"
#include "provider/directory_reader.h"
#include "sync/batches.h"
#include "sync/plan.h"
#include "sync/seams.h"

namespace krel::sync {

// Reads `reader` pack by pack to its end or to the plan's limit: turns every
// pack into users with the converter filed under the pack's index, leaves
// out those the skip rule or the filters drop, and adds the others to
// `batches` and to `guard` (when there is one), counting in `tally` and
// calling `tell` after every pack. A restarted read drops what came before.
// A pack carrying an error, one whose index has no converter, or a user that
// can neither be sent nor left out ends the read with an error.
base::Error TakeIn(provider::DirectoryReader& reader, const SearchPlan& searching, const IntakePlan& plan,
                   Batches& batches, SnapshotGuard* guard, metrics::RunTally& tally, const std::function<void()>& tell);

}  // namespace krel::sync
