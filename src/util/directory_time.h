#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace krel::util {

// The time formats in which directories write dates.
enum class DirectoryTimeFormat {
  kFileTime,     // Active Directory: 100-ns intervals since 1601-01-01 UTC, in decimal
  kGeneralized,  // LDAP GeneralizedTime (RFC 4517): YYYYMMDDHH[MM[SS]][.fraction](Z|+hh[mm]|-hh[mm])
};

// The format a configuration names ("filetime", "generalized"), lower case.
std::optional<DirectoryTimeFormat> DirectoryTimeFormatNamed(std::string_view name);

// Times as 100-ns intervals since 1601-01-01 UTC, the finest unit and the
// widest range of both formats (the nanosecond clock ends in 2262).
using FileTimeTicks = std::int64_t;

// A time a directory wrote, or "never", which Active Directory writes for an
// account that does not expire as 0 or as the largest 64-bit integer.
struct DirectoryTime {
  bool never = false;
  FileTimeTicks at = 0;
};

// None when `text` is not a time of `format`.
std::optional<DirectoryTime> ParseDirectoryTime(DirectoryTimeFormat format, std::string_view text);

FileTimeTicks FileTimeOf(std::chrono::system_clock::time_point t);

}  // namespace krel::util
