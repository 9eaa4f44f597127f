/*
 * Builds the line in stages from the optional parts of the tally, returning at the first one that
 * is missing: `packaged`, then `compared`.
 */
#include "task/run_summary.h"

#include <fmt/format.h>

#include "metrics/run_report.h"
#include "task/run_recording.h"

namespace krel::task {

std::string RunSummary(const metrics::RunTally& tally, const base::Error& err) {
  const std::string_view result = metrics::RunResultLabel(ResultOf(err));
  if (!tally.packaged) return "run failed before its snapshot was made";
  // `packaged` is dereferenced here, so the check above has to come first.
  const std::string head = fmt::format("run {} {}: {} users", tally.packaged->sync_id, result, tally.records);
  if (!tally.compared) return head + "; not compared with an accepted snapshot";
  return fmt::format("{}; added {}, removed {}, changed {}", head, tally.compared->added, tally.compared->removed,
                     tally.compared->changed);
}

}  // namespace krel::task
