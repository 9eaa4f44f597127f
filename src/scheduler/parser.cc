/*
 * Turns schedule lines into Schedule values and prepares the task pool their names are looked up
 * in. A line is split into six fields: the first five pass a character check and are read one by
 * one into sets of allowed values, the sixth is the task name. The first error ends the work and
 * is returned in place of a partial result. Nothing is kept between calls.
 */
#include "scheduler/parser.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "scheduler/expression_scan.h"
#include "util/normalize.h"
#include "util/text_fields.h"
#include "util/text_trim.h"

namespace krel::scheduler {
namespace {

// A token is a number only when it fits a 64-bit signed integer; a longer
// digit run is treated like any other non-number.
std::optional<std::int64_t> parseNumber(std::string_view token) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
  // The error code covers separators and overflow alike: 9223372036854775808 is one past the
  // largest value, so it yields nothing and the caller handles it as a separator.
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return n;
}

// Both ends are included. Callers pass values already held within the field's bounds, so the
// narrowing to int loses nothing.
void addRange(std::set<int>& set, std::int64_t from, std::int64_t to) {
  for (std::int64_t v = from; v <= to; ++v) set.insert(static_cast<int>(v));
}

// The pool as the error about an empty task name shows it:
// "map[name:0x... other:<nil>]", sorted by name, each job's address or <nil>.
std::string poolText(const std::map<std::string, Executor>& taskPool) {
  std::string out = "map[";
  std::string_view sep;
  for (const auto& [name, job] : taskPool) {
    out += sep;
    out += name;
    out += ':';
    out += job ? fmt::format("{}", fmt::ptr(&job)) : "<nil>";
    sep = " ";
  }
  out += ']';
  return out;
}

}  // namespace

base::Error invalidTaskErr(std::string_view text) {
  return base::Errorf("must contain min 6 values separated by space, like cron: * * * * * task_name. Fact: [{}]",
                      text);
}

base::Result<std::vector<Schedule>> parseSchedules(const std::vector<std::string>& lines) {
  std::vector<Schedule> schedules;
  schedules.reserve(lines.size());
  for (const std::string& line : lines) {
    auto s = parseSchedule(line);
    if (!s) return base::Fail(s.error());
    schedules.push_back(std::move(*s));
  }
  return schedules;
}

base::Result<Schedule> parseSchedule(std::string_view line) {
  std::string text = joinCommaBlanks(util::TrimSpace(line));
  // The fields are views into `text`, which must stay alive and unchanged while they are in use.
  // Joining first makes "5, 10 * * * * job" count as six fields rather than seven.
  std::vector<std::string_view> fields = util::Fields(text);
  if (fields.size() != 6) return base::Fail(invalidTaskErr(text));

  // The task name is left out because its letters would fail the character check in
  // scheduleParser.
  std::string timeFields(fields[0]);
  for (std::size_t i = 1; i < 5; ++i) {
    timeFields += ' ';
    timeFields += fields[i];
  }
  auto timesheet = scheduleParser(timeFields);
  if (!timesheet) return base::Fail(timesheet.error());
  // Five "*" fields parse without error but restrict nothing, so they are turned away here.
  if (timesheet->empty()) return base::Fail(base::Error::New("schedule is empty"));

  Schedule s;
  s.timesheet = std::move(*timesheet);
  s.task_name = TaskName(fields[5]);
  return s;
}

base::Result<Timesheet> scheduleParser(const std::string& fields) {
  if (!onlyExpressionChars(fields)) {
    return base::Fail(base::Errorf("schedule contains invalid characters. Fact: [{}]", fields));
  }
  std::vector<std::string_view> items = util::Fields(fields);
  if (items.size() < 5) return base::Fail(invalidTaskErr(fields));

  Timesheet ts;
  const std::pair<FieldSet*, FieldBounds> order[] = {
      {&ts.min, kMinuteBounds}, {&ts.hour, kHourBounds}, {&ts.day, kDayBounds},
      {&ts.mon, kMonthBounds},  {&ts.dow, kWeekdayBounds},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    auto set = scheduleItemParser(std::string(items[i]), order[i].second.min, order[i].second.max);
    if (!set) return base::Fail(set.error());
    *order[i].first = std::move(*set);
  }
  return ts;
}

base::Result<FieldSet> scheduleItemParser(const std::string& field, int min, int max) {
  if (field == "*") return FieldSet();

  std::set<int> set;
  std::optional<std::string_view> separator;  // the last non-number token not yet used
  std::optional<std::int64_t> last;           // the last number, start of a range
  FieldTokens tokens(field);
  for (std::string_view token; tokens.Next(token);) {
    std::optional<std::int64_t> n = parseNumber(token);
    if (!n) {
      separator = token;
      continue;
    }
    // Every number is checked, step widths included.
    if (*n < min) {
      return base::Fail(base::Errorf("schedule exceeds the minimum value. Shedule: [{}]: min=[{}], actual=[{}]",
                                      field, min, *n));
    }
    if (*n > max) {
      return base::Fail(base::Errorf("schedule exceeds the maximum value. Shedule: [{}]: max=[{}], actual=[{}]",
                                      field, max, *n));
    }

    // Runs of digits and non-digits alternate, so a number with no separator before it is the
    // first token of the field.
    if (!separator || *separator == ",") {
      set.insert(static_cast<int>(*n));
      last = n;
    } else if (*separator == "-") {
      // A range uses up its start, so "1-5-7" fails here at the 7, as does "-5", which never had a
      // start.
      if (!last) return base::Fail(base::Errorf("invalid value. No range start: [{}]", field));
      if (*n < *last) {
        return base::Fail(
            base::Errorf("invalid value. In a range, the first value is greater than the second: [{}]", field));
      }
      addRange(set, *last, *n);
      last.reset();
    } else if (*separator == "/") {
      // A zero step would keep the loop below from ending. A step of 10 on days 1 to 31 gives 1,
      // 11, 21 and 31.
      if (*n == 0) return base::Fail(base::Errorf("combination /0 is not allowed. [{}]", field));
      // The step counts from the field's minimum, not from the value before
      // the "/"; that value stays in the set on its own.
      for (std::int64_t v = min; v <= max; v += *n) set.insert(static_cast<int>(v));
      last = n;
    } else {
      return base::Fail(base::Errorf("invalid value. Unknown symbol: [{}], el=[{}]", field, token));
    }
    separator.reset();
  }

  // In the hour field "20-" gives 20 to 23, while "5," fails, and so does "1-5-" because its range
  // has cleared the start.
  if (separator) {
    // A trailing "-" leaves the range open to the field's maximum.
    if (*separator == "-" && last) {
      addRange(set, *last, max);
    } else {
      return base::Fail(base::Errorf("invalid value. Not enough data. Schedules [{}]", field));
    }
  }
  return FieldSet(std::move(set));
}

base::Result<TaskPool> convToTaskNames(const std::map<std::string, Executor>& taskPool) {
  TaskPool out;
  for (const auto& [name, job] : taskPool) {
    std::string normalised = util::Normalize(name);
    if (normalised.empty()) return base::Fail(base::Errorf("empty name of task: `{}`", poolText(taskPool)));
    // Calling an empty std::function throws, and the loop would do so on the run's own thread, so
    // such a job is refused up front.
    if (!job) return base::Fail(base::Errorf("arg taskPool contains nil. Task name [{}]", name));
    // Names that normalise alike share one entry, and the later in map order replaces the earlier.
    out[normalised] = job;
  }
  return out;
}

}  // namespace krel::scheduler
