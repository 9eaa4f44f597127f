#include "scheduler/schedule.h"

namespace krel::scheduler {
namespace {

bool absentOrEmpty(const FieldSet& f) { return !f || f->empty(); }

// False when the field is given and `value` is not one of its values;
// otherwise a given field puts the value into the stamp.
bool matchField(const FieldSet& field, int value, std::optional<int>& into) {
  if (!field) return true;
  if (!field->contains(value)) return false;
  into = value;
  return true;
}

}  // namespace

bool Timesheet::empty() const {
  return absentOrEmpty(min) && absentOrEmpty(hour) && absentOrEmpty(day) && absentOrEmpty(mon) &&
         absentOrEmpty(dow);
}

bool equal(const std::optional<Stamp>& a, const std::optional<Stamp>& b) { return a && b && *a == *b; }

Schedule::Schedule(Schedule&& other) noexcept
    : timesheet(std::move(other.timesheet)),
      use(other.use.load()),
      task_name(std::move(other.task_name)),
      stamp_(other.stamp()) {}

std::optional<Stamp> Schedule::stamp() const {
  std::lock_guard lock(stamp_mu_);
  return stamp_;
}

void Schedule::setStamp(const Stamp& s) {
  std::lock_guard lock(stamp_mu_);
  stamp_ = s;
}

std::optional<Stamp> dueStamp(const Timesheet& timesheet, const WallTime& now) {
  Stamp next;
  if (!matchField(timesheet.min, now.min, next.min) || !matchField(timesheet.hour, now.hour, next.hour) ||
      !matchField(timesheet.day, now.day, next.day) || !matchField(timesheet.mon, now.mon, next.mon) ||
      !matchField(timesheet.dow, now.dow, next.dow)) {
    return std::nullopt;
  }
  // The stamp is as fine as the finest field given: a minute schedule
  // succeeds once a minute, an hour schedule once an hour, the rest once a
  // day. The date keeps the same minute of another day apart.
  next.year = now.year;
  if (!next.mon) next.mon = now.mon;
  if (!next.day) next.day = now.day;
  if (next.min && !next.hour) next.hour = now.hour;
  return next;
}

std::optional<Stamp> Schedule::timeHasCome(const WallTime& now) const {
  std::optional<Stamp> next = dueStamp(timesheet, now);
  if (!next || equal(next, stamp())) return std::nullopt;
  return next;
}

}  // namespace krel::scheduler
