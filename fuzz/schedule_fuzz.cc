// Schedule expressions ("30 2 * * 1-5 full"): parsed as the service parses
// its list, then matched against a time built from each schedule's own
// values. Input: the expressions, one per line.
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "scheduler/parser.h"

namespace {

using krel::fuzz::Check;
using krel::scheduler::FieldBounds;
using krel::scheduler::FieldSet;

// A value the field matches: its smallest, or the lower bound for "*".
int MatchingValue(const FieldSet& field, FieldBounds bounds) {
  if (!field) return bounds.min;
  Check(!field->empty(), "a time field parsed to no values at all");
  Check(*field->begin() >= bounds.min && *field->rbegin() <= bounds.max, "a time field holds a value out of bounds");
  return *field->begin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> lines = krel::fuzz::Split(krel::fuzz::AsText(data, size), '\n');
  auto schedules = krel::scheduler::parseSchedules(lines);
  if (!schedules) return 0;
  Check(schedules->size() == lines.size(), "parseSchedules lost or added an expression");
  for (krel::scheduler::Schedule& s : *schedules) {
    const krel::scheduler::Timesheet& t = s.timesheet;
    Check(!t.empty(), "an expression that restricts nothing was accepted");
    krel::scheduler::WallTime now;
    now.min = MatchingValue(t.min, krel::scheduler::kMinuteBounds);
    now.hour = MatchingValue(t.hour, krel::scheduler::kHourBounds);
    now.day = MatchingValue(t.day, krel::scheduler::kDayBounds);
    now.mon = MatchingValue(t.mon, krel::scheduler::kMonthBounds);
    now.dow = MatchingValue(t.dow, krel::scheduler::kWeekdayBounds);
    now.year = 2030;
    // Due at a time made of its own values, and only once for that time.
    auto stamp = s.timeHasCome(now);
    Check(stamp.has_value(), "a schedule is not due at a time made of its own values");
    s.setStamp(*stamp);
    Check(!s.timeHasCome(now).has_value(), "a schedule is due again at the time it last ran");
  }
  return 0;
}
