#include "metrics/run_tally.h"

#include "metrics/run_report.h"

namespace krel::metrics {

std::string_view SkipReasonLabel(SkipReason reason) {
  switch (reason) {
    case SkipReason::kInvalidEmail:
      return "invalid_email";
    case SkipReason::kDomainNotAllowed:
      return "domain_not_allowed";
    case SkipReason::kStatusRule:
      return "status_rule";
    case SkipReason::kUnwritableValue:
      return "unwritable_value";
    case SkipReason::kFilteredOut:
      return "filtered_out";
  }
  return "unknown";
}

std::string_view RunResultLabel(RunResult result) {
  switch (result) {
    case RunResult::kSuccess:
      return "success";
    case RunResult::kFailure:
      return "failure";
    case RunResult::kRefused:
      return "refused";
  }
  return "unknown";
}

}  // namespace krel::metrics
