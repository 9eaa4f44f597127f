#include "safeguard/snapshot_users.h"

#include <algorithm>
#include <climits>
#include <unordered_map>

namespace krel::safeguard {
namespace {

std::uint16_t ReadLength(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Where `entry` is or would go in `sorted`, whose ids are hashes and so
// spread evenly: the place an id's value points at is close, and a few
// steps outward find it.
std::size_t LowerBoundNear(std::span<const UserEntry> sorted, const UserEntry& entry) {
  if (sorted.empty()) return 0;
  // A table has fewer than 2^32 users (lines are counted in 32 bits).
  const std::size_t guess = static_cast<std::size_t>(((entry.id >> 32) * sorted.size()) >> 32);
  std::size_t low = guess;
  std::size_t high = guess + 1;
  for (std::size_t step = 1; low > 0 && !(sorted[low - 1] < entry); step *= 2) low = low > step ? low - step : 0;
  for (std::size_t step = 1; high < sorted.size() && sorted[high - 1] < entry; step *= 2) {
    high = std::min(sorted.size(), high + step);
  }
  return static_cast<std::size_t>(std::lower_bound(sorted.begin() + low, sorted.begin() + high, entry) -
                                  sorted.begin());
}

}  // namespace

RunUsers UsersOfRecords(std::span<const std::string_view> lines) {
  RunUsers out;
  out.entries.reserve(lines.size());
  for (std::string_view line : lines) out.entries.push_back(EntryOf(SplitRecordLine(line)));
  // Sorted where they are: no second table of entries and line numbers.
  std::sort(out.entries.begin(), out.entries.end());

  // Each line's place is found again from its entry. Equal entries (one
  // account that two searches found) take their lines in the directory's
  // order, so that a run is repeatable; the next free place of each such
  // group is noted apart.
  constexpr std::uint32_t kNoLine = UINT32_MAX;
  out.line_of.assign(lines.size(), kNoLine);
  std::unordered_map<std::size_t, std::size_t> next_of_group;
  const std::span<const UserEntry> sorted(out.entries);
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const UserEntry entry = EntryOf(SplitRecordLine(lines[i]));
    std::size_t at = LowerBoundNear(sorted, entry);
    if (at + 1 < sorted.size() && sorted[at + 1] == entry) {
      auto [next, first] = next_of_group.try_emplace(at, at);
      at = next->second++;
    }
    out.line_of[at] = i;
  }
  return out;
}

ShownUser StoredUsers::Shown(std::size_t i) const {
  const std::string_view bytes = std::string_view(file).substr(shown_begin);
  std::size_t at = shown_at[i];
  const std::uint16_t id_size = ReadLength(bytes, at);
  const std::string_view id = bytes.substr(at + 2, id_size);
  at += 2 + id_size;
  return ShownUser{id, bytes.substr(at + 2, ReadLength(bytes, at))};
}

std::string_view CutShownText(std::string_view text) {
  if (text.size() <= kMaxShownTextSize) return text;
  std::size_t cut = kMaxShownTextSize;
  while (cut > 0 && IsContinuationByte(text[cut])) --cut;
  return text.substr(0, cut);
}

void AppendShownText(std::string& out, std::string_view text) {
  text = CutShownText(text);
  out += static_cast<char>(text.size() & 0xff);
  out += static_cast<char>(text.size() >> 8);
  out.append(text);
}

}  // namespace krel::safeguard
