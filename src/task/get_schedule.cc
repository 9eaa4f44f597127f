#include "task/get_schedule.h"

#include <chrono>

#include "logger/parameterized.h"
#include "task/schedule_forecast.h"

namespace krel::task {
namespace {

inline constexpr std::uint32_t kDefaultScheduleLimit = 5;

base::Result<config::Automation> automation(const config::General& cfg) {
  auto a = cfg.GetAutomation();
  if (!a) logger::Parameterized("getSchedule").Named("GetAutomation").Error(a.error().Message());
  return a;
}

}  // namespace

base::Error GetFeatureSchedules(config::Provider& provider, std::ostream& out) {
  const logger::Parameterized log("GetFeatureSchedules");
  auto cfg = provider.GetConfig(false);
  if (!cfg) {
    log.Named("provider.GetConfig").Error(cfg.error().Message());
    return cfg.error();
  }
  auto limit = provider.GetFlagUintDefault("limit", kDefaultScheduleLimit);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return limit.error();
  }
  return getSchedule(*cfg, *limit, out);
}

base::Error getSchedule(const config::General& cfg, std::size_t count, std::ostream& out) {
  auto a = automation(cfg);
  if (!a) return a.error();
  return printSchedule(a->Schedules, count, out, std::chrono::system_clock::now());
}

base::Result<std::vector<scheduler::TimePoint>> getSchedule2(const config::General& cfg, std::size_t count) {
  auto a = automation(cfg);
  if (!a) return base::Fail(a.error());
  return listSchedule(a->Schedules, count, std::chrono::system_clock::now());
}

}  // namespace krel::task
