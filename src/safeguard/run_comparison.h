#pragma once

#include <span>
#include <string_view>

#include "safeguard/baseline.h"
#include "safeguard/refusal.h"
#include "safeguard/snapshot_diff.h"
#include "safeguard/snapshot_users.h"

namespace krel::safeguard {

// A run's snapshot set against the baseline: what the refusal is judged by,
// the run's own users (kept, should the snapshot be accepted) and the
// difference user by user.
struct RunComparison {
  Comparison comparison;
  RunUsers users;
  SnapshotDiff diff;  // empty when the baseline has no users
};

// Compares the record lines of a run with `baseline`: user by user when the
// baseline has its users, by count otherwise. `list`: also say which users.
// The one comparison both a run and its preview make. Fails when the
// baseline's per-user file cannot be read again.
base::Result<RunComparison> CompareWithBaseline(const OpenedBaseline& baseline,
                                                std::span<const std::string_view> lines, bool list);

}  // namespace krel::safeguard
