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

// Compares the last accepted snapshot's entries, handed in one at a time in
// table order (as its file is read), with the sorted table of this run: no
// more of the previous table is kept than the entries of one id.
class UsersDiffer {
 public:
  UsersDiffer(std::span<const UserEntry> current, bool list);

  // The previous snapshot's next entry, not less than the one before.
  void Previous(const UserEntry& entry);
  // Once every previous entry was handed in.
  SnapshotDiff Finish();

 private:
  void added(std::size_t current);
  void removed(std::size_t previous);
  void pair(const UserEntry& previous, std::size_t previous_at, std::size_t current);
  void flushGroup();
  void matchGroup(std::size_t c_end);

  std::span<const UserEntry> current_;
  bool list_;
  SnapshotDiff diff_;
  std::vector<UserEntry> group_;  // the previous entries of one id, not yet matched
  std::size_t group_at_ = 0;      // the index of the first of them
  std::size_t taken_ = 0;         // previous entries handed in
  std::size_t c_ = 0;             // the current entries before it are matched
};

// Compares two sorted tables in one pass. An id that a snapshot holds more
// than once (two searches finding one account) is matched entry by entry:
// equal entries first, then the rest in order, the surplus added or removed.
SnapshotDiff CompareUsers(std::span<const UserEntry> previous, std::span<const UserEntry> current, bool list);

}  // namespace krel::safeguard
