#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::util {

// A point in time together with the zone offset it was seen in, as it
// travels in RFC 3339 text. Seconds are counted from the Unix epoch; the
// range reaches back to year 1, whose first instant is the zero value.
struct ZonedTime {
  static constexpr std::int64_t kZeroUnixSeconds = -62135596800;  // 0001-01-01T00:00:00Z

  std::int64_t unix_seconds = kZeroUnixSeconds;
  std::int32_t nanos = 0;           // 0..999999999
  std::int32_t offset_seconds = 0;  // east of UTC

  // `t` in the host's local zone at that instant.
  static ZonedTime Local(std::chrono::system_clock::time_point t);
  static ZonedTime Now() { return Local(std::chrono::system_clock::now()); }

  bool IsZero() const { return unix_seconds == kZeroUnixSeconds && nanos == 0; }
  std::chrono::system_clock::time_point TimePoint() const;
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// RFC 3339 with whole seconds and the numeric offset, "Z" for a zero offset
// (2026-03-05T14:07:09+03:00).
std::string FormatRFC3339(const ZonedTime& t);
// As FormatRFC3339 with the fraction of the second, trailing zeros dropped
// (2026-03-05T14:07:09.25+03:00); no fraction at all on a whole second.
std::string FormatRFC3339Nano(const ZonedTime& t);

// The local-zone forms of the two above.
std::string FormatRFC3339(std::chrono::system_clock::time_point t);
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

// Reads RFC 3339 text (fraction optional, "Z" or a numeric offset).
base::Result<ZonedTime> ParseRFC3339(std::string_view text);

}  // namespace krel::util
