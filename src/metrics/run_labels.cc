/*
 * Turns skip reasons and run results into label texts, with the enumerator's number as table
 * index.
 */
#include <array>

#include "metrics/run_report.h"
#include "metrics/run_tally.h"

namespace krel::metrics {
namespace {

// In the order of the enumerations.
constexpr std::array<std::string_view, kSkipReasonCount> kSkipReasonLabels = {
    "invalid_email", "domain_not_allowed", "status_rule", "unwritable_value", "filtered_out"};
// A fourth result needs a longer array too, or .at throws std::out_of_range.
constexpr std::array<std::string_view, 3> kRunResultLabels = {"success", "failure", "refused"};

}  // namespace

std::string_view SkipReasonLabel(SkipReason reason) { return kSkipReasonLabels.at(static_cast<std::size_t>(reason)); }

std::string_view RunResultLabel(RunResult result) { return kRunResultLabels.at(static_cast<std::size_t>(result)); }

}  // namespace krel::metrics
