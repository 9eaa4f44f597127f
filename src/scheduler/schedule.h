#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "scheduler/clock.h"

namespace krel::scheduler {

using TaskName = std::string;
// A job of the task pool; true when the run succeeded.
using Executor = std::function<bool()>;
using TaskPool = std::map<TaskName, Executor>;

// The values one time field matches; absent when the field was "*".
using FieldSet = std::optional<std::set<int>>;

// The five parsed time fields of an expression.
struct Timesheet {
  FieldSet min;
  FieldSet hour;
  FieldSet day;
  FieldSet mon;
  FieldSet dow;

  // True when no field restricts anything.
  bool empty() const;
};

// When a schedule last ran successfully, down to the finest field its
// expression gives; an absent field takes part in comparisons as absent.
struct Stamp {
  std::optional<int> min;
  std::optional<int> hour;
  std::optional<int> day;
  std::optional<int> mon;
  std::optional<int> dow;
  std::optional<int> year;

  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Stamps are equal only when both exist; a missing stamp equals nothing.
bool equal(const std::optional<Stamp>& a, const std::optional<Stamp>& b);

// The stamp of a run due at `now` by the fields alone, or none when they do
// not match; whether a run with this stamp has already happened is the
// caller's to judge.
std::optional<Stamp> dueStamp(const Timesheet& timesheet, const WallTime& now);

// One parsed expression. The run flag and the stamp are shared between the
// loop and the run's own thread, hence the atomic and the lock.
struct Schedule {
  Schedule() = default;
  // Only before the schedule is shared: a moved-from schedule is left idle.
  Schedule(Schedule&& other) noexcept;
  Schedule& operator=(Schedule&&) = delete;

  std::optional<Stamp> stamp() const;
  void setStamp(const Stamp& s);

  // The stamp of a run due at `now`, or none when the fields do not match or
  // a run with this very stamp has already succeeded.
  std::optional<Stamp> timeHasCome(const WallTime& now) const;

  Timesheet timesheet;
  std::atomic<bool> use{false};  // true while a run is in progress
  TaskName task_name;

 private:
  mutable std::mutex stamp_mu_;
  std::optional<Stamp> stamp_;
};

}  // namespace krel::scheduler
