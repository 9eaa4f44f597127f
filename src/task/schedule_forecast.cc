#include "task/schedule_forecast.h"

#include <algorithm>

#include <fmt/format.h>

#include "logger/parameterized.h"
#include "scheduler/scheduler.h"

namespace krel::task {
namespace {

constexpr std::size_t kListReserveLimit = 1024;

// The scheduler refuses an empty pool, but the forecast never runs a job and
// reports each schedule under the task name it was written with.
const std::map<std::string, scheduler::Executor>& forecastTaskPool() {
  static const std::map<std::string, scheduler::Executor> pool = {{"task", [] { return true; }}};
  return pool;
}

// A scheduler that only forecasts, logging a refused expression as the
// caller's nested failure.
base::Result<std::unique_ptr<scheduler::Service>> newForecaster(const logger::Parameterized& log,
                                                                const base::ContextPtr& ctx,
                                                                const std::vector<std::string>& schedules,
                                                                std::shared_ptr<const scheduler::Clock> clock) {
  scheduler::Options options;
  options.schedules = schedules;
  options.taskPool = forecastTaskPool();
  options.forecastOnly = true;
  options.clock = std::move(clock);
  auto service = scheduler::Service::New(ctx, std::move(options));
  if (!service) log.Nested(service.error().Message());
  return service;
}

std::string minuteText(scheduler::TimePoint t) {
  scheduler::WallTime w = scheduler::LocalWallTime(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", w.year, w.mon, w.day, w.hour, w.min);
}

}  // namespace

base::Error printSchedule(const base::ContextPtr& ctx, const std::vector<std::string>& schedules,
                          std::size_t count, std::ostream& out, std::shared_ptr<const scheduler::Clock> clock) {
  const logger::Parameterized log("getSchedule");
  auto service = newForecaster(log, ctx, schedules, std::move(clock));
  if (!service) return service.error();

  std::size_t n = 0;
  base::Error err = (*service)->GetFeature(count, [&](scheduler::TimePoint t, const scheduler::TaskName& task) {
    ++n;
    out << fmt::format("{}. {} task:{}\n", n, minuteText(t), task);
  });
  out.flush();
  if (err) log.Named("GetFeature").Nested(err.Message());
  return {};
}

base::Result<std::vector<scheduler::TimePoint>> listSchedule(const base::ContextPtr& ctx,
                                                              const std::vector<std::string>& schedules,
                                                              std::size_t count,
                                                              std::shared_ptr<const scheduler::Clock> clock) {
  const logger::Parameterized log("getSchedule");
  std::vector<scheduler::TimePoint> times;
  // Room for what is usually asked; a huge count must not allocate up front.
  times.reserve(std::min<std::size_t>(count, kListReserveLimit));
  auto service = newForecaster(log, ctx, schedules, std::move(clock));
  if (!service) return base::Fail(service.error());

  base::Error err = (*service)->GetFeature(
      count, [&](scheduler::TimePoint t, const scheduler::TaskName&) { times.push_back(t); });
  if (err) log.Named("GetFeature").Nested(err.Message());
  return times;
}

}  // namespace krel::task
