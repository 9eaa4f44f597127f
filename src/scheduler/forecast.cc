#include "scheduler/forecast.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "scheduler/offset_timeline.h"
#include "scheduler/wall_minute_search.h"

namespace krel::scheduler {
namespace {

static_assert(kForecastStep % std::chrono::seconds(1) == Duration::zero() && kForecastStep > Duration::zero() &&
                  kForecastStep <= std::chrono::minutes(1),
              "every wall-clock minute must hold a pass, and passes must fall on whole seconds");
static_assert(kForecastHorizon % std::chrono::seconds(1) == Duration::zero());

constexpr std::int64_t kSecondsPerMinute = 60;

std::int64_t forecastCeilDiv(std::int64_t a, std::int64_t b) { return -floorDivide(-a, b); }

// The passes the forecast looks at: start + i * kForecastStep for i from 0
// to `last`. A pass is matched on its whole seconds, which are those of the
// start moved by whole steps.
class PassGrid {
 public:
  explicit PassGrid(TimePoint start)
      : start_(start),
        start_second_(std::chrono::floor<std::chrono::seconds>(start).time_since_epoch().count()),
        last_(kForecastHorizon / kForecastStep) {}

  std::int64_t last() const { return last_; }
  std::int64_t startSecond() const { return start_second_; }
  std::int64_t second(std::int64_t i) const { return start_second_ + i * step_; }
  TimePoint time(std::int64_t i) const { return start_ + i * kForecastStep; }
  // The first pass at or after `second`.
  std::int64_t firstFrom(std::int64_t second) const {
    return std::max<std::int64_t>(0, forecastCeilDiv(second - start_second_, step_));
  }

 private:
  static constexpr std::int64_t step_ = std::chrono::duration_cast<std::chrono::seconds>(kForecastStep).count();
  TimePoint start_;
  std::int64_t start_second_;
  std::int64_t last_;
};

// The wall-clock minute after the last one that shares a stamp with `m`:
// stamps are as fine as the finest field given.
WallMinute stampEnd(const Timesheet& timesheet, WallMinute m) {
  if (timesheet.min) return m + 1;
  if (timesheet.hour) return (floorDivide(m, kMinutesPerHour) + 1) * kMinutesPerHour;
  return (floorDivide(m, kMinutesPerDay) + 1) * kMinutesPerDay;
}

// The runs of one schedule, one after the other.
class ScheduleRuns {
 public:
  ScheduleRuns(const Schedule& schedule, const PassGrid& grid) : schedule_(&schedule), grid_(&grid) {}

  // The pass of the next run, or none within the horizon.
  std::optional<std::int64_t> Next(LocalOffsetTimeline& offsets) {
    const Timesheet& ts = schedule_->timesheet;
    while (pass_ <= grid_->last()) {
      // Within one offset span the wall clock moves with the UTC clock, so
      // the next matching wall minute turns straight into a pass.
      const std::int64_t second = grid_->second(pass_);
      const LocalOffsetTimeline::Span span = offsets.SpanAt(second);
      const std::int64_t lastSecond = std::min(span.last, grid_->second(grid_->last()));
      const std::optional<WallMinute> minute =
          firstMatchingWallMinute(ts, floorDivide(second + span.offset, kSecondsPerMinute),
                                  floorDivide(lastSecond + span.offset, kSecondsPerMinute));
      const std::int64_t pass =
          minute ? std::max(pass_, grid_->firstFrom(*minute * kSecondsPerMinute - span.offset)) : 0;
      if (!minute || grid_->second(pass) > lastSecond) {
        pass_ = grid_->firstFrom(lastSecond + 1);
        continue;
      }

      // The stamp is judged on the wall clock the loop would read.
      const std::optional<Stamp> stamp = dueStamp(ts, LocalWallTime(grid_->time(pass)));
      if (!stamp) {
        pass_ = pass + 1;
        continue;
      }
      // The later passes of this stamp within the span would find it taken.
      const std::int64_t stampEndSecond =
          std::min(stampEnd(ts, *minute) * kSecondsPerMinute - span.offset, lastSecond + 1);
      pass_ = std::max(pass + 1, grid_->firstFrom(stampEndSecond));
      if (equal(stamp, last_)) continue;
      last_ = stamp;
      return pass;
    }
    return std::nullopt;
  }

 private:
  const Schedule* schedule_;
  const PassGrid* grid_;
  std::int64_t pass_ = 0;
  std::optional<Stamp> last_;  // the stamp of the last run
};

}  // namespace

base::Error forecastComingRuns(const std::vector<Schedule>& schedules, TimePoint start, std::size_t count,
                               const ComingRunCallback& onRun) {
  if (schedules.empty()) return base::Error::New("no timetables");

  const PassGrid grid(start);
  LocalOffsetTimeline offsets(grid.startSecond());
  std::vector<ScheduleRuns> runs;
  std::vector<std::optional<std::int64_t>> due;
  runs.reserve(schedules.size());
  due.reserve(schedules.size());
  for (const Schedule& s : schedules) {
    runs.emplace_back(s, grid);
    due.push_back(runs.back().Next(offsets));
  }

  std::size_t found = 0;
  for (;;) {
    // The earliest run; the first schedule in order among equals.
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < due.size(); ++i) {
      if (due[i] && (!first || *due[i] < *due[*first])) first = i;
    }
    if (!first) return found > 0 ? base::Error() : base::Error::New("nothing found");
    onRun(grid.time(*due[*first]), schedules[*first].task_name);
    if (++found == count) return {};
    due[*first] = runs[*first].Next(offsets);
  }
}

}  // namespace krel::scheduler
