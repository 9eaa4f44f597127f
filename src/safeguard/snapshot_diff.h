#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "safeguard/user_entry.h"

namespace krel::safeguard {

// How a snapshot differs from the last accepted one, user by user. Users
// are matched by id; a user whose id is in both is changed when any other
// field differs.
struct UserChanges {
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t changed = 0;
  std::uint32_t unchanged = 0;
};

// A user in both snapshots, by its index in each table.
struct ChangedUser {
  std::size_t previous = 0;
  std::size_t current = 0;
  std::array<bool, kUserFieldCount> fields{};  // which fields differ
};

struct SnapshotDiff {
  UserChanges counts;
  // Filled only when asked for: which users, by index (added into the
  // current table, removed into the previous one), in table order.
  std::vector<std::size_t> added;
  std::vector<std::size_t> removed;
  std::vector<ChangedUser> changed;
};

// Compares two sorted tables in one pass. An id that a snapshot holds more
// than once (two searches finding one account) is matched entry by entry:
// equal entries first, then the rest in order, the surplus added or removed.
SnapshotDiff CompareUsers(std::span<const UserEntry> previous, std::span<const UserEntry> current, bool list);

}  // namespace krel::safeguard
