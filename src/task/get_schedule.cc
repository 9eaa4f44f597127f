#include "task/get_schedule.h"

#include <chrono>

#include "logger/parameterized.h"
#include "task/schedule_forecast.h"

namespace krel::task {
namespace {

inline constexpr std::uint32_t kDefaultScheduleLimit = 5;

// Logs a failure itself, so the callers just return the error and it does not appear twice.
base::Result<config::Automation> automation(const config::General& cfg) {
  auto a = cfg.ResolveAutomation();
  // "getSchedule": the step name both callers below log under.
  if (!a) logger::Parameterized("getSchedule").Named("GetAutomation").Error(a.error().Message());
  return a;
}

}  // namespace

base::Error GetScheduleCommand(const base::ContextPtr& /*ctx*/, config::FlagStore& flags, std::ostream& out) {
  // The step name of these log lines predates the function's name; operators
  // grep for it.
  const logger::Parameterized log("GetFeatureSchedules");
  auto cfg = config::LoadConfig(flags, log);
  if (!cfg) return cfg.error();
  auto limit = flags.GetFlagUintDefault("limit", kDefaultScheduleLimit);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return limit.error();
  }
  return PrintComingRuns(*cfg, *limit, out);
}

base::Error PrintComingRuns(const config::General& cfg, std::size_t count, std::ostream& out) {
  auto a = automation(cfg);
  if (!a) return a.error();
  return printSchedule(a->schedules, count, out, std::chrono::system_clock::now());
}

base::Result<std::vector<scheduler::TimePoint>> ComingRunTimes(const config::General& cfg, std::size_t count) {
  auto a = automation(cfg);
  if (!a) return base::Fail(a.error());
  // A configuration that can't be resolved gives an error, which keeps it apart from an empty
  // list.
  return listSchedule(a->schedules, count, std::chrono::system_clock::now());
}

}  // namespace krel::task
