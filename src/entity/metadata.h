#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace krel::entity {

// Every package of a run carries the whole directory: the sync type is "all".
inline constexpr const char* kSyncTypeAll = "all";

// Metadata refused from this size on, although the length field could hold more.
inline constexpr std::size_t kMaxMetadataSize = 32768;

// The per-package description written as YAML ahead of the records.
struct Metadata {
  bool Sign = false;
  std::string SyncID;
  std::string SyncType = kSyncTypeAll;
  std::string CreatedAt;
  std::uint32_t CurrentBatch = 0;
  std::uint32_t TotalBatch = 0;
  std::uint32_t Records = 0;
  bool IsLast = false;
  std::string DomainName;
  std::string AppVersion;
  std::string Cause;
  std::vector<std::string> FutureSchedules;

  // Block-style YAML, keys in the order of the fields. Texts are always
  // double-quoted so that no reader takes a time stamp or a number for
  // another type. Fails with the process-wide "maximum metadata size
  // exceeded" value at kMaxMetadataSize bytes or more.
  base::Result<std::string> ToYAML() const;
};

}  // namespace krel::entity
