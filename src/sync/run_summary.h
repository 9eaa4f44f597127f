#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "metrics/run_tally.h"

namespace krel::sync {

// The line every run logs at its end, for one that ended with `err`: its
// sync ID, how it ended, its users, and the users it adds, removes and
// changes against the last accepted snapshot, when the deletion safeguard
// compared them; then the directory entries it read, the users it left out
// by reason, and the users, packages and bytes it sent. A run that failed
// before its snapshot was made has only what it read.
std::string RunSummary(const metrics::RunTally& tally, const base::Error& err);

// The reasons a run (and its preview) leaves users out for, in the order
// they are told.
inline constexpr std::array<metrics::SkipReason, 4> kRunSkipReasons = {
    metrics::SkipReason::kInvalidEmail, metrics::SkipReason::kDomainNotAllowed, metrics::SkipReason::kStatusRule,
    metrics::SkipReason::kUnwritableValue};

constexpr std::size_t Index(metrics::SkipReason reason) { return static_cast<std::size_t>(reason); }

// "left out: 2 invalid e-mail, 0 domain not allowed, 1 skip rule": the
// first three always, an unwritable value only when there was one.
std::string LeftOutText(const std::array<std::uint64_t, metrics::kSkipReasonCount>& left_out);

// What a preview says when a run kept another snapshot while it read.
inline constexpr std::string_view kStateChangedText =
    "the safeguard state changed while the directory was read: a run kept another snapshot meanwhile, and this "
    "preview compares with the one before it; run preview again";

}  // namespace krel::sync
