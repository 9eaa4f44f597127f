#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::safeguard {

// Takes one record line of the run.
using RecordLineVisitor = std::function<void(std::string_view line)>;

// The run's snapshot as the safeguard sees it: the run's ID, how many record
// lines it has, and a walk that hands each line (with its line feed) to a
// visitor in the order the run took them. A run's walk reads its spooled
// batches back one at a time, so the lines are never all in memory; each
// view is valid during its visit only. The walk may be taken more than once.
struct SnapshotRecords {
  using Walk = std::function<base::Error(const RecordLineVisitor& visit)>;

  SnapshotRecords(const std::string& id, std::uint32_t lines, Walk walk)
      : sync_id(id), count(lines), walk_(std::move(walk)) {}
  // Lines held in memory by the caller, valid while these records are used.
  SnapshotRecords(const std::string& id, std::span<const std::string_view> lines)
      : sync_id(id), count(static_cast<std::uint32_t>(lines.size())), walk_([lines](const RecordLineVisitor& visit) {
          for (std::string_view line : lines) visit(line);
          return base::Error();
        }) {}

  // The first read error ends the walk.
  base::Error ForEachLine(const RecordLineVisitor& visit) const { return walk_(visit); }

  const std::string& sync_id;
  std::uint32_t count = 0;

 private:
  Walk walk_;
};

}  // namespace krel::safeguard
