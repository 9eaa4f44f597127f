#include <fmt/format.h>

#include "config/err_messages.h"
#include "config/general.h"
#include "util/text_trim.h"

namespace krel::config {
namespace {

constexpr std::string_view kTaskFull = "full";
constexpr std::string_view kTaskIncremental = "incremental";

}  // namespace

// Only the task word at the end of each line is checked here; the schedule
// expression itself is parsed when the scheduler is built.
base::Result<config::Automation> General::ResolveAutomation() const {
  if (automation.schedule.empty()) return base::Fail(base::Error::New("launch schedule not specified"));

  ErrMessages errs;
  config::Automation out;
  for (std::size_t i = 0; i < automation.schedule.size(); ++i) {
    std::string_view line = util::TrimSpace(automation.schedule[i]);
    if (line.empty()) {
      errs.Add(fmt::format("automation.schedule[{}] is empty", i));
    } else if (line.ends_with(kTaskFull) || line.ends_with(kTaskIncremental)) {
      out.schedules.emplace_back(line);
    } else {
      errs.Add(fmt::format("automation.schedule[{}] has an invalid type sync. Available: [{}|{}]", i,
                           kTaskFull, kTaskIncremental));
    }
  }
  if (errs.Any()) return base::Fail(errs.AsError());
  return out;
}

}  // namespace krel::config
