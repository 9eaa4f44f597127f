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
  bool sign = false;
  std::string sync_id;
  std::string SyncType = kSyncTypeAll;
  std::string created_at;
  std::uint32_t current_batch = 0;
  std::uint32_t total_batch = 0;
  std::uint32_t records = 0;
  bool is_last = false;
  std::string domain_name;
  std::string app_version;
  std::string cause;
  std::vector<std::string> future_schedules;

  // Block-style YAML, keys in the order of the fields. Texts are always
  // double-quoted so that no reader takes a time stamp or a number for
  // another type. Fails with the process-wide "maximum metadata size
  // exceeded" value at kMaxMetadataSize bytes or more.
  base::Result<std::string> ToYAML() const;
};

}  // namespace krel::entity
