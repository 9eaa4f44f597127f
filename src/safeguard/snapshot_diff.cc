/*
 * Merges two user tables sorted by id in a single pass. Previous entries are pushed in one by one
 * and gather in group_ while their id stays the same; a different id, or Finish, has the group
 * matched against the current entries of that id. The cursor c_ only moves forward, so both tables
 * must be in order.
 */
#include "safeguard/snapshot_diff.h"

namespace krel::safeguard {

// Only a view of the current table is kept: its entries must outlive the differ.
UsersDiffer::UsersDiffer(std::span<const UserEntry> current, bool list) : current_(current), list_(list) {}

void UsersDiffer::added(std::size_t current) {
  ++diff_.counts.added;
  if (list_) diff_.added.push_back(current);
}

void UsersDiffer::removed(std::size_t previous) {
  ++diff_.counts.removed;
  if (list_) diff_.removed.push_back(previous);
}

void UsersDiffer::pair(const UserEntry& previous, std::size_t previous_at, std::size_t current) {
  ChangedUser user{previous_at, current, {}};
  bool any = false;
  for (std::size_t f = 0; f < kUserFieldCount; ++f) {
    user.fields[f] = previous.fields[f] != current_[current].fields[f];
    any = any || user.fields[f];
  }
  if (!any) {
    ++diff_.counts.unchanged;
    return;
  }
  ++diff_.counts.changed;
  if (list_) diff_.changed.push_back(user);
}

void UsersDiffer::Previous(const UserEntry& entry) {
  if (!group_.empty() && group_.front().id != entry.id) flushGroup();
  // Taken before taken_ grows, so it is the index of the group's first entry.
  if (group_.empty()) group_at_ = taken_;
  group_.push_back(entry);
  ++taken_;
}

SnapshotDiff UsersDiffer::Finish() {
  if (!group_.empty()) flushGroup();
  while (c_ < current_.size()) added(c_++);
  // The result is moved out, so a differ serves one comparison.
  return std::move(diff_);
}

void UsersDiffer::flushGroup() {
  // Current entries with a smaller id have no previous counterpart: they are new.
  const std::uint64_t id = group_.front().id;
  while (c_ < current_.size() && current_[c_].id < id) added(c_++);
  std::size_t c_end = c_;
  while (c_end < current_.size() && current_[c_end].id == id) ++c_end;
  if (group_.size() == 1 && c_end - c_ == 1) {
    pair(group_.front(), group_at_, c_);  // the usual case: one user a side
  } else {
    matchGroup(c_end);
  }
  c_ = c_end;
  group_.clear();
}

// An id that a snapshot holds more than once: equal entries first, then the
// rest in order, the surplus added or removed.
void UsersDiffer::matchGroup(std::size_t c_end) {
  std::vector<std::size_t> left_p;
  std::vector<std::size_t> left_c;
  std::size_t p = 0;
  std::size_t c = c_;
  // For previous A, B, C and current B, D under one id: B pairs as unchanged, A and C are left
  // against D, so A pairs with D as changed and C is removed.
  while (p < group_.size() && c < c_end) {
    if (group_[p] == current_[c]) {
      pair(group_[p], group_at_ + p, c);
      ++p;
      ++c;
    } else if (group_[p] < current_[c]) {
      left_p.push_back(p++);
    } else {
      left_c.push_back(c++);
    }
  }
  for (; p < group_.size(); ++p) left_p.push_back(p);
  for (; c < c_end; ++c) left_c.push_back(c);
  std::size_t k = 0;
  for (; k < left_p.size() && k < left_c.size(); ++k) pair(group_[left_p[k]], group_at_ + left_p[k], left_c[k]);
  // Indices go out ascending, which RemovedUsers relies on when it walks the file once.
  for (std::size_t r = k; r < left_p.size(); ++r) removed(group_at_ + left_p[r]);
  for (std::size_t a = k; a < left_c.size(); ++a) added(left_c[a]);
}

SnapshotDiff CompareUsers(std::span<const UserEntry> previous, std::span<const UserEntry> current, bool list) {
  UsersDiffer differ(current, list);
  for (const UserEntry& entry : previous) differ.Previous(entry);
  return differ.Finish();
}

}  // namespace krel::safeguard
