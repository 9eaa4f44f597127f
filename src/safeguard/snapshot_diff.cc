#include "safeguard/snapshot_diff.h"

namespace krel::safeguard {
namespace {

// Fills a diff as the tables are walked.
class DiffBuilder {
 public:
  DiffBuilder(std::span<const UserEntry> previous, std::span<const UserEntry> current, bool list)
      : previous_(previous), current_(current), list_(list) {}

  void Added(std::size_t current) {
    ++diff_.counts.added;
    if (list_) diff_.added.push_back(current);
  }
  void Removed(std::size_t previous) {
    ++diff_.counts.removed;
    if (list_) diff_.removed.push_back(previous);
  }
  void Pair(std::size_t previous, std::size_t current) {
    ChangedUser user{previous, current, {}};
    bool any = false;
    for (std::size_t f = 0; f < kUserFieldCount; ++f) {
      user.fields[f] = previous_[previous].fields[f] != current_[current].fields[f];
      any = any || user.fields[f];
    }
    if (!any) {
      ++diff_.counts.unchanged;
      return;
    }
    ++diff_.counts.changed;
    if (list_) diff_.changed.push_back(user);
  }

  // The entries of one id: [p, p_end) before, [c, c_end) now.
  void MatchGroup(std::size_t p, std::size_t p_end, std::size_t c, std::size_t c_end) {
    std::vector<std::size_t> left_p;
    std::vector<std::size_t> left_c;
    while (p < p_end && c < c_end) {
      if (previous_[p] == current_[c]) {
        Pair(p++, c++);
      } else if (previous_[p] < current_[c]) {
        left_p.push_back(p++);
      } else {
        left_c.push_back(c++);
      }
    }
    for (; p < p_end; ++p) left_p.push_back(p);
    for (; c < c_end; ++c) left_c.push_back(c);
    std::size_t k = 0;
    for (; k < left_p.size() && k < left_c.size(); ++k) Pair(left_p[k], left_c[k]);
    for (std::size_t r = k; r < left_p.size(); ++r) Removed(left_p[r]);
    for (std::size_t a = k; a < left_c.size(); ++a) Added(left_c[a]);
  }

  SnapshotDiff Take() { return std::move(diff_); }

 private:
  std::span<const UserEntry> previous_;
  std::span<const UserEntry> current_;
  bool list_;
  SnapshotDiff diff_;
};

std::size_t GroupEnd(std::span<const UserEntry> table, std::size_t start) {
  std::size_t end = start + 1;
  while (end < table.size() && table[end].id == table[start].id) ++end;
  return end;
}

}  // namespace

SnapshotDiff CompareUsers(std::span<const UserEntry> previous, std::span<const UserEntry> current, bool list) {
  DiffBuilder diff(previous, current, list);
  std::size_t p = 0;
  std::size_t c = 0;
  while (p < previous.size() || c < current.size()) {
    if (c == current.size() || (p < previous.size() && previous[p].id < current[c].id)) {
      diff.Removed(p++);
    } else if (p == previous.size() || current[c].id < previous[p].id) {
      diff.Added(c++);
    } else {
      const std::size_t p_end = GroupEnd(previous, p);
      const std::size_t c_end = GroupEnd(current, c);
      if (p_end - p == 1 && c_end - c == 1) {
        diff.Pair(p, c);  // the usual case: one user a side
      } else {
        diff.MatchGroup(p, p_end, c, c_end);
      }
      p = p_end;
      c = c_end;
    }
  }
  return diff.Take();
}

}  // namespace krel::safeguard
