#include "safeguard/run_comparison.h"

namespace krel::safeguard {

base::Result<RunComparison> CompareWithBaseline(const OpenedBaseline& baseline,
                                                std::span<const std::string_view> lines, bool list) {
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
    // The last snapshot's table, read from its file in order.
    UsersDiffer differ(out.users.entries, list);
    base::Error err = baseline.users->ForEachEntry([&differ](const UserEntry& entry) { differ.Previous(entry); });
    if (err) return base::Fail(err);
    out.diff = differ.Finish();
    out.comparison.changes = out.diff.counts;
  }
  return out;
}

}  // namespace krel::safeguard
