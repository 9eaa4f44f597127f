/*
 * Builds the text a run logs about itself from its tally and its final error. RunSummary picks
 * between a short failure line and a full one, depending on whether the tally holds a package
 * record. Both take their account of the reading from ReadText, which hands the skip counts to
 * LeftOutText.
 */
#include "sync/run_summary.h"

#include <fmt/format.h>

#include "metrics/run_report.h"
#include "sync/recording.h"

namespace krel::sync {

namespace {

std::string_view ReasonText(metrics::SkipReason reason) {
  switch (reason) {
    case metrics::SkipReason::kInvalidEmail: return "invalid e-mail";
    case metrics::SkipReason::kDomainNotAllowed: return "domain not allowed";
    case metrics::SkipReason::kStatusRule: return "skip rule";
    case metrics::SkipReason::kUnwritableValue: return "unwritable value";
    case metrics::SkipReason::kFilteredOut: return "filtered out";
  }
  return "other";
}

// What the run read and left out.
std::string ReadText(const metrics::RunTally& tally) {
  return fmt::format("{} entries read, {}", tally.users_read, LeftOutText(tally.skipped));
}

}  // namespace

std::string LeftOutText(const std::array<std::uint64_t, metrics::kSkipReasonCount>& left_out) {
  std::string text = "left out:";
  for (metrics::SkipReason reason : kRunSkipReasons) {
    const std::uint64_t n = left_out[Index(reason)];
    // The other reasons are printed even at zero, so their places in the line stay fixed.
    if (reason == metrics::SkipReason::kUnwritableValue && n == 0) continue;
    // The first count follows the colon directly, later ones a comma: "left out: 2 invalid e-mail,
    // 0 domain not allowed".
    text += fmt::format("{} {} {}", text.back() == ':' ? "" : ",", n, ReasonText(reason));
  }
  return text;
}

std::string RunSummary(const metrics::RunTally& tally, const base::Error& err) {
  const std::string_view result = metrics::RunResultLabel(ResultOf(err));
  // The sync ID and the package count exist only in `packaged`, so this return must come before
  // both are read below.
  if (!tally.packaged) {
    const std::string head = "run failed before its snapshot was made";
    return tally.users_read == 0 ? head : fmt::format("{}: {}", head, ReadText(tally));
  }
  std::string line = fmt::format("run {} {}: {} users", tally.packaged->sync_id, result, tally.records);
  if (!tally.compared) {
    line += "; not compared with an accepted snapshot";
  } else {
    line += fmt::format("; added {}, removed {}, changed {}", tally.compared->added, tally.compared->removed,
                        tally.compared->changed);
  }
  return fmt::format("{}; {}; {} users sent in {} of {} packages ({} bytes)", line, ReadText(tally),
                     tally.records_sent, tally.packages_sent, tally.packaged->packages, tally.bytes_sent);
}

}  // namespace krel::sync
