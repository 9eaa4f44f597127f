/*
 * Brings directory timestamps and system clock times onto one integer tick scale, so that they can
 * be compared directly. ParseDirectoryTime picks the parser by format. The generalized one moves a
 * single position through date digits, fraction and zone in that order, and the zone step insists
 * on reaching the end of the text.
 */
#include "util/directory_time.h"

#include <charconv>
#include <limits>

#include "util/civil_days.h"

namespace krel::util {
namespace {

constexpr FileTimeTicks kTicksPerSecond = 10'000'000;
// 1601-01-01 to 1970-01-01.
constexpr FileTimeTicks kUnixEpochTicks = 116'444'736'000'000'000;

std::optional<DirectoryTime> parseFileTime(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end check refuses "12x"; a
  // number beyond 64 bits sets `ec`.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  if (value == 0 || value == std::numeric_limits<std::int64_t>::max()) return DirectoryTime{true, 0};
  return DirectoryTime{false, value};
}

// Reads `count` digits at `pos` into `out`.
bool takeDigits(std::string_view text, std::size_t& pos, std::size_t count, unsigned& out) {
  // `pos` moves only when all the digits are there; `out` may hold a partial value after a
  // failure.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  pos += count;
  return true;
}

bool isDigitAt(std::string_view text, std::size_t pos) {
  return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

// The fraction after "." or "," as ticks of `unit_ticks`; at most the ticks'
// precision is kept.
std::optional<FileTimeTicks> fraction(std::string_view text, std::size_t& pos, FileTimeTicks unit_ticks) {
  // No fraction is a valid zero and leaves `pos` alone, whereas a separator without a digit after
  // it is an error.
  if (pos >= text.size() || (text[pos] != '.' && text[pos] != ',')) return 0;
  ++pos;
  if (!isDigitAt(text, pos)) return std::nullopt;
  FileTimeTicks ticks = 0;
  FileTimeTicks scale = unit_ticks;
  for (; isDigitAt(text, pos); ++pos) {
    // After a bare hour, ".25" adds 2 * 3,600,000,000 and 5 * 360,000,000 ticks, which is 15
    // minutes. Once the scale has shrunk to 0, further digits are read but add nothing.
    scale /= 10;
    ticks += (text[pos] - '0') * scale;
  }
  return ticks;
}

// The zone's offset east of UTC in ticks: "Z", or "+hh", "+hhmm", "-hh", "-hhmm".
std::optional<FileTimeTicks> zoneOffset(std::string_view text, std::size_t pos) {
  // A time without a zone is refused rather than taken as UTC.
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z') return pos + 1 == text.size() ? std::optional<FileTimeTicks>(0) : std::nullopt;
  if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
  const FileTimeTicks sign = text[pos] == '-' ? -1 : 1;
  ++pos;
  unsigned hours = 0;
  unsigned minutes = 0;
  if (!takeDigits(text, pos, 2, hours) || hours > 23) return std::nullopt;
  if (pos < text.size() && (!takeDigits(text, pos, 2, minutes) || minutes > 59)) return std::nullopt;
  if (pos != text.size()) return std::nullopt;
  // "+0130" gives 5400 seconds, or 54,000,000,000 ticks.
  return sign * (static_cast<FileTimeTicks>(hours) * 3600 + minutes * 60) * kTicksPerSecond;
}

std::optional<DirectoryTime> parseGeneralized(std::string_view text) {
  std::size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!takeDigits(text, pos, 4, year) || !takeDigits(text, pos, 2, month) || !takeDigits(text, pos, 2, day) ||
      !takeDigits(text, pos, 2, hour)) {
    return std::nullopt;
  }
  // A fraction belongs to the smallest unit written, so "2024010112.5Z" is 12:30; each optional
  // field that is present narrows this unit.
  FileTimeTicks last_unit = 3600 * kTicksPerSecond;
  if (isDigitAt(text, pos)) {
    if (!takeDigits(text, pos, 2, minute)) return std::nullopt;
    last_unit = 60 * kTicksPerSecond;
    if (isDigitAt(text, pos)) {
      if (!takeDigits(text, pos, 2, second)) return std::nullopt;
      last_unit = kTicksPerSecond;
    }
  }
  // A second of 60: a leap second.
  if (!IsCivilDate(static_cast<int>(year), month, day) || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::optional<FileTimeTicks> part = fraction(text, pos, last_unit);
  if (!part) return std::nullopt;
  std::optional<FileTimeTicks> offset = zoneOffset(text, pos);
  if (!offset) return std::nullopt;
  const std::int64_t seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  // The offset is east of UTC, so it is subtracted: 12:00+0100 is 11:00 UTC. A second of 60 lands
  // on the start of the next minute, and dates before 1601 come out negative.
  return DirectoryTime{false, kUnixEpochTicks + seconds * kTicksPerSecond + *part - *offset};
}

}  // namespace

std::optional<DirectoryTimeFormat> DirectoryTimeFormatNamed(std::string_view name) {
  if (name == "filetime") return DirectoryTimeFormat::kFileTime;
  if (name == "generalized") return DirectoryTimeFormat::kGeneralized;
  return std::nullopt;
}

std::optional<DirectoryTime> ParseDirectoryTime(DirectoryTimeFormat format, std::string_view text) {
  return format == DirectoryTimeFormat::kFileTime ? parseFileTime(text) : parseGeneralized(text);
}

FileTimeTicks FileTimeOf(std::chrono::system_clock::time_point t) {
  // The cast drops anything finer than one tick, rounding towards 1970.
  const auto since_epoch = std::chrono::duration_cast<std::chrono::duration<FileTimeTicks, std::ratio<1, 10'000'000>>>(
      t.time_since_epoch());
  return kUnixEpochTicks + since_epoch.count();
}

}  // namespace krel::util
