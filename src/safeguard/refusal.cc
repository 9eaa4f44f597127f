/*
 * Judges a snapshot against the configured limits and the last accepted one, and words the result.
 * Refusal gathers the broken rules and, if there are some, appends them to the figures from
 * Counts, so one message gives both the numbers and the reasons. WayPast words the operator's next
 * step separately.
 */
#include "safeguard/refusal.h"

#include <vector>

#include <fmt/format.h>

namespace krel::safeguard {
namespace {

// `part` of `whole` in percent; 0 of nothing.
double Percent(std::uint32_t part, std::uint32_t whole) {
  // Keeps an empty previous snapshot from dividing by zero.
  if (whole == 0) return 0;
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// More than `max_percent` of `whole`, in whole numbers so that exactly the
// limit passes.
bool BeyondPercent(std::uint32_t part, std::uint32_t whole, std::uint32_t max_percent) {
  // Widened to 64 bits first, as a count times 100 overflows 32 bits from about 43 million. With a
  // limit of 10 percent of 200 users, losing 20 compares 2000 with 2000 and passes; losing 21
  // gives 2100 and does not.
  return static_cast<std::uint64_t>(part) * 100 > static_cast<std::uint64_t>(max_percent) * whole;
}

// How many of the previous snapshot's users this one lacks: by id when the
// users are known, else the difference of the counts.
std::uint32_t Lost(const SnapshotState& previous, const Comparison& c) {
  // Counting by id sees replaced users: if 30 of 100 leave and 30 others join, 30 are lost, though
  // the totals are equal.
  if (c.changes) return c.changes->removed;
  // The counts are unsigned, so without this test growth from 100 to 120 would wrap round to a
  // huge loss.
  return c.records >= previous.records ? 0 : previous.records - c.records;
}

// Needs platform_ahead to be set, since it is dereferenced unchecked.
std::string OlderThanThePlatforms(const std::string& state_file, const Comparison& c) {
  const std::string holds = c.previous ? "snapshot " + c.previous->sync_id : std::string("no snapshot");
  return fmt::format("the safeguard state {} is older than the platform's: it holds {}, the platform accepted {} last",
                     state_file, holds, *c.platform_ahead);
}

std::vector<std::string> BrokenRules(const config::Safeguard& settings, const Comparison& c) {
  std::vector<std::string> broken;
  // This rule and min_users need no previous snapshot, so they hold for a first run too; those
  // after the return below compare with one.
  if (c.platform_ahead) broken.push_back(OlderThanThePlatforms(settings.state_file, c));
  if (c.records < settings.min_users) broken.push_back(fmt::format("fewer than min_users {}", settings.min_users));
  if (!c.previous) return broken;
  const std::uint32_t lost = Lost(*c.previous, c);
  if (BeyondPercent(lost, c.previous->records, settings.max_drop_percent)) {
    broken.push_back(fmt::format("more than max_drop_percent {}%", settings.max_drop_percent));
  }
  // An optional limit on the count by id. When the previous users are not known, the percentage
  // above is the only limit on the loss.
  if (settings.max_removed && c.changes && c.changes->removed > *settings.max_removed) {
    broken.push_back(fmt::format("more than max_removed {}", *settings.max_removed));
  }
  return broken;
}

}  // namespace

std::string Counts(const Comparison& c) {
  if (!c.previous) return fmt::format("the snapshot has {} users, no snapshot was accepted before", c.records);
  const SnapshotState& p = *c.previous;
  // Without ids only the net drop can be told: 100 users, then 90, reads "10.0% fewer", and growth
  // reads "0.0% fewer".
  if (!c.changes) {
    return fmt::format("the snapshot has {} users, the last accepted one ({}) had {}: {:.1f}% fewer", c.records,
                       p.sync_id, p.records, Percent(Lost(p, c), p.records));
  }
  return fmt::format("the snapshot has {} users, the last accepted one ({}) had {}: {} removed ({:.1f}%), {} added, "
                     "{} changed",
                     c.records, p.sync_id, p.records, c.changes->removed, Percent(c.changes->removed, p.records),
                     c.changes->added, c.changes->changed);
}

std::optional<std::string> Refusal(const config::Safeguard& settings, const Comparison& comparison) {
  const std::vector<std::string> broken = BrokenRules(settings, comparison);
  if (broken.empty()) return std::nullopt;
  std::string text = Counts(comparison);
  for (const std::string& rule : broken) text += "; " + rule;
  return text;
}

std::string WayPast(const Comparison& comparison) {
  // Asked first, because a stale state makes the removal figures a comparison with the wrong
  // snapshot.
  if (comparison.platform_ahead) {
    return fmt::format("The state of the platform's last snapshot was not written: check this one "
                       "(`krel-ad-connector preview` shows it), then run `{}` once to send it and keep it as the state",
                       kWayPast);
  }
  return fmt::format("If the users were really removed, run `{}` once", kWayPast);
}

}  // namespace krel::safeguard
