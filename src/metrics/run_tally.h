#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "entity/user_status.h"
#include "util/time_format.h"

namespace krel::metrics {

// Why a user read from the directory is not in the snapshot.
enum class SkipReason : std::size_t {
  kInvalidEmail,      // left out by the filter of invalid addresses
  kDomainNotAllowed,  // the address's domain is not an allowed one
  kStatusRule,        // a user status rule says to skip the account
  kUnwritableValue,   // a value that cannot be written into a record
  kFilteredOut,       // left out by get-users' -valid no or -domain deny
};
inline constexpr std::size_t kSkipReasonCount = 5;

// The label a reason has in metrics: stable, and free of any user data.
std::string_view SkipReasonLabel(SkipReason reason);

// The run as its batches pack it: set once packing starts, so that the
// run's owner records the run's sync ID and time in the status.
struct PackagedRun {
  std::string sync_id;
  util::ZonedTime created_at;
  // Records of the batches handed on so far, the one that failed included.
  std::uint32_t records_handed_on = 0;
  std::uint32_t packages = 0;  // the run's packages, sent or not
};

// How a run's snapshot differed from the last accepted one, user by user.
struct ComparedUsers {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t changed = 0;
};

// What one run did so far, counted as it goes: read on the run's own thread,
// and shown while it runs by a progress display.
struct RunTally {
  std::uint64_t users_read = 0;  // users converted from directory entries
  std::uint64_t records = 0;    // users that went into the snapshot
  std::array<std::uint64_t, entity::kUserStatusCount> records_by_status{};  // of those, by their status
  std::array<std::uint64_t, kSkipReasonCount> skipped{};
  std::uint64_t packages_built = 0;
  std::uint64_t packages_sent = 0;  // accepted by the handler
  std::uint64_t bytes_sent = 0;     // of the accepted packages, as handed on
  std::uint64_t records_sent = 0;   // users in the accepted packages
  bool refused = false;            // the deletion safeguard held the snapshot back
  std::uint64_t directory_failovers = 0;  // times the run left a directory server for the next
  std::string directory_server;          // "host:port" of the server the users were read from
  std::optional<PackagedRun> packaged;  // none when the run failed before packing
  // Set once the deletion safeguard compared the users; none without one, or
  // when only the counts could be compared.
  std::optional<ComparedUsers> compared;

  std::uint64_t& Skipped(SkipReason reason) { return skipped[static_cast<std::size_t>(reason)]; }
  std::uint64_t& Records(entity::UserStatus status) { return records_by_status[static_cast<std::size_t>(status)]; }

  // Forgets what the run read: the read starts again from the beginning.
  void RestartRead() {
    users_read = 0;
    records = 0;
    skipped = {};
    records_by_status = {};
  }
};

// Called whenever the tally changes; cheap calls, often.
using TallyListener = std::function<void(const RunTally&)>;

}  // namespace krel::metrics
