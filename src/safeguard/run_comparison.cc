#include "safeguard/run_comparison.h"

namespace krel::safeguard {

RunComparison CompareWithBaseline(const Baseline& baseline, std::span<const std::string_view> lines, bool list) {
  RunComparison out;
  out.comparison.previous = baseline.state;
  out.comparison.records = static_cast<std::uint32_t>(lines.size());
  out.comparison.platform_ahead = baseline.platform_ahead;
  out.users = UsersOfRecords(lines);
  if (!baseline.state) {
    // A first run: every user is new.
    out.diff = CompareUsers({}, out.users.entries, list);
    out.comparison.changes = out.diff.counts;
  } else if (baseline.users) {
    out.diff = CompareUsers(baseline.users->entries, out.users.entries, list);
    out.comparison.changes = out.diff.counts;
  }
  return out;
}

}  // namespace krel::safeguard
