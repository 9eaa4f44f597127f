#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krel::config::yaml {
class Mapping;
}

namespace krel::config {

// Where the service keeps what it remembers of the last accepted snapshot;
// the unit's StateDirectory gives the service this directory.
inline constexpr const char* kDefaultSafeguardStateFile = "/var/lib/krel-ad-connector/state.json";
inline constexpr std::int64_t kDefaultMaxDropPercent = 20;
inline constexpr std::int64_t kDefaultMinUsers = 1;

// The safeguard section as written; a key left out stays unset and takes its
// default when the section is resolved.
struct SafeguardSection {
  std::string state_file;
  std::optional<std::int64_t> max_drop_percent;
  std::optional<std::int64_t> min_users;
  std::optional<std::int64_t> max_removed;
};

// Resolved and checked safeguard settings.
struct Safeguard {
  std::string state_file;
  std::uint32_t max_drop_percent = 0;  // 0..100
  std::uint32_t min_users = 0;
  std::optional<std::uint32_t> max_removed;  // none: no limit by count
};

// Reads the section's keys; a value of the wrong kind is a decoding error
// naming its line. Ranges are checked when the section is resolved.
SafeguardSection DecodeSafeguard(const yaml::Mapping& section);

}  // namespace krel::config
