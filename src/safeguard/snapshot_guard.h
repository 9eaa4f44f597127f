#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/general.h"
#include "config/safeguard.h"
#include "core/processor.h"
#include "safeguard/snapshot_state.h"

namespace krel::safeguard {

// How an operator lets one snapshot through that the guard would refuse.
inline constexpr const char* kWayPast = "krel-ad-connector sync-once -allow-drop true";

// Why `records` users must not be sent, given the settings and the last
// accepted snapshot (none on a first run); none when they may. The text gives
// both counts, the drop in percent and the rule that was broken.
std::optional<std::string> Refusal(const config::Safeguard& settings, const std::optional<SnapshotState>& previous,
                                   std::uint32_t records);

// The cause of the error a refused snapshot ends its run with, so that the
// run's owner can tell a refusal from a failure.
const base::Error& ErrSnapshotRefused();

// The deletion safeguard of one run that uploads a directory snapshot: reads
// the state file up front, then, through the processor's hooks, refuses a
// snapshot that lost too many users (unless `allow_drop`) and remembers every
// snapshot that was accepted in full. No hooks when the configuration has no
// safeguard section. Fails when the section is wrong or the state file
// cannot be used.
base::Result<core::SnapshotHooks> GuardHooks(const config::General& cfg, bool allow_drop);

}  // namespace krel::safeguard
