/*
 * Turns schedule expressions into coming run times, either printed as numbered lines or collected
 * in a vector. Both public functions first parse through forecastSchedules, whose failure they
 * return, and then hand the schedules to scheduler::forecastComingRuns, which reports runs to a
 * callback. An error of that second step is only logged, so the caller gets success with whatever
 * the callback had received.
 */
#include "task/schedule_forecast.h"

#include <algorithm>

#include <fmt/format.h>

#include "logger/parameterized.h"
#include "scheduler/forecast.h"
#include "scheduler/parser.h"

namespace krel::task {
namespace {

// Caps the reservation, not the result: a count of 5 reserves 5 places, 5000 reserves 1024 and the
// vector grows past that, and 0 reserves none.
constexpr std::size_t kListReserveLimit = 1024;

// The expressions parsed. A refused one is logged under the scheduler's name,
// where operators have always found it, and as the caller's nested failure.
base::Result<std::vector<scheduler::Schedule>> forecastSchedules(const logger::Parameterized& log,
                                                                 const std::vector<std::string>& lines) {
  auto schedules = scheduler::parseSchedules(lines);
  if (!schedules) {
    logger::Parameterized("scheduler").Named("parseSchedules").Error(schedules.error().Message());
    log.Nested(schedules.error().Message());
    return base::Fail(schedules.error());
  }
  // A parse that succeeds with nothing in it becomes a failure here, so the callers go on with at
  // least one schedule.
  if (schedules->empty()) {
    base::Error err = base::Error::New("no schedules");
    log.Nested(err.Message());
    return base::Fail(err);
  }
  return schedules;
}

// Zero padding keeps the columns aligned: year 2024, mon 3, day 7, hour 9, min 5 gives "2024-03-07
// 09:05".
std::string minuteText(scheduler::TimePoint t) {
  scheduler::WallTime w = scheduler::LocalWallTime(t);
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", w.year, w.mon, w.day, w.hour, w.min);
}

}  // namespace

base::Error printSchedule(const std::vector<std::string>& schedules, std::size_t count, std::ostream& out,
                          scheduler::TimePoint start) {
  const logger::Parameterized log("getSchedule");
  auto parsed = forecastSchedules(log, schedules);
  if (!parsed) return parsed.error();

  std::size_t n = 0;
  base::Error err = scheduler::forecastComingRuns(*parsed, start, count,
                                                  [&](scheduler::TimePoint t, const scheduler::TaskName& task) {
                                                    ++n;
                                                    out << fmt::format("{}. {} task:{}\n", n, minuteText(t), task);
                                                  });
  // Flushed before the error is looked at, so lines already written come out even when the
  // forecast fails.
  out.flush();
  // The step keeps the name operators know from earlier logs.
  if (err) log.Named("GetFeature").Nested(err.Message());
  return {};
}

base::Result<std::vector<scheduler::TimePoint>> listSchedule(const std::vector<std::string>& schedules,
                                                              std::size_t count, scheduler::TimePoint start) {
  const logger::Parameterized log("getSchedule");
  std::vector<scheduler::TimePoint> times;
  // Room for what is usually asked; a huge count must not allocate up front.
  times.reserve(std::min<std::size_t>(count, kListReserveLimit));
  auto parsed = forecastSchedules(log, schedules);
  if (!parsed) return base::Fail(parsed.error());

  base::Error err = scheduler::forecastComingRuns(
      *parsed, start, count, [&](scheduler::TimePoint t, const scheduler::TaskName&) { times.push_back(t); });
  if (err) log.Named("GetFeature").Nested(err.Message());
  return times;
}

}  // namespace krel::task
