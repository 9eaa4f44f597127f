#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/safeguard.h"
#include "safeguard/snapshot_diff.h"
#include "safeguard/snapshot_state.h"

namespace krel::safeguard {

// What the guard knows of a snapshot once it is read: its size and how it
// compares with the last accepted one.
struct Comparison {
  std::optional<SnapshotState> previous;  // none: no snapshot was accepted before
  std::uint32_t records = 0;
  // None when the previous state has no per-user file (an earlier version
  // wrote it): the snapshot is then compared by count.
  std::optional<UserChanges> changes;
  // The snapshot the platform accepted last, when the state is older: then
  // the comparison is not with what the platform holds.
  std::optional<std::string> platform_ahead;
};

// The counts an operator judges a snapshot by: its size, the last accepted
// one's, and how many users it removes (by id, with the share of the last
// snapshot), adds and changes; by count alone when that is all there is.
std::string Counts(const Comparison& comparison);

// Why the snapshot must not be sent, given the settings; none when it may.
// The text gives the counts and every rule that was broken.
std::optional<std::string> Refusal(const config::Safeguard& settings, const Comparison& comparison);

// What an operator does about a refusal: the way past it, and when to take it.
std::string WayPast(const Comparison& comparison);

// How an operator lets one snapshot through that the guard would refuse.
inline constexpr const char* kWayPast = "krel-ad-connector sync-once -allow-drop true";

}  // namespace krel::safeguard
