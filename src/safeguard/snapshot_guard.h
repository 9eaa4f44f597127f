#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "config/general.h"
#include "config/safeguard.h"
#include "core/processor.h"
#include "safeguard/refusal.h"
#include "safeguard/snapshot_state.h"

namespace krel::safeguard {

// The cause of the error a refused snapshot ends its run with, so that the
// run's owner can tell a refusal from a failure.
const base::Error& ErrSnapshotRefused();

// The deletion safeguard of one run that uploads a directory snapshot: takes
// the state's lock, removes what killed runs left half-written, and reads the
// state files up front; then, through the processor's hooks, refuses a
// snapshot that removes too many users (unless `allow_drop`), writes the
// next state under temporary names before the first package goes (a full
// disk fails the run with nothing sent), and renames it into place once
// every package was accepted. Its verdict is logged before the upload
// ("would be sent") and after it (sent, or not). No hooks when the
// configuration has no safeguard section. Fails when the section is wrong,
// another run holds the lock, or the state files cannot be used. The lock is
// let go with the last copy of the hooks.
base::Result<core::SnapshotHooks> GuardHooks(const config::General& cfg, bool allow_drop);

}  // namespace krel::safeguard
