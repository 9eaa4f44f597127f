#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "scheduler/schedule.h"

namespace krel::scheduler {

// Bounds of the five time fields, in expression order.
struct FieldBounds {
  int min;
  int max;
};
inline constexpr FieldBounds kMinuteBounds{0, 59};
inline constexpr FieldBounds kHourBounds{0, 23};
inline constexpr FieldBounds kDayBounds{1, 31};
inline constexpr FieldBounds kMonthBounds{1, 12};
inline constexpr FieldBounds kWeekdayBounds{0, 6};

// Parses every expression in order; the first bad one stops the walk. The
// schedules come back idle and without a stamp.
base::Result<std::vector<Schedule>> parseSchedules(const std::vector<std::string>& lines);

// One expression: five time fields and a task name, taken as written.
base::Result<Schedule> parseSchedule(std::string_view line);

// The five time fields as one string.
base::Result<Timesheet> scheduleParser(const std::string& fields);

// One time field within [min, max]: absent for "*", else its values.
base::Result<FieldSet> scheduleItemParser(const std::string& field, int min, int max);

// The pool with its names trimmed and lower-cased.
base::Result<TaskPool> convToTaskNames(const std::map<std::string, Executor>& taskPool);

base::Error invalidTaskErr(std::string_view text);

}  // namespace krel::scheduler
