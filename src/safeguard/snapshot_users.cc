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

// Where the entries of each range of ids start in a sorted table: the
// table's ids are hashes and so spread evenly, and the range of an id's top
// bits holds a few entries, found in a few steps.
class IDRanges {
 public:
  explicit IDRanges(std::span<const UserEntry> sorted) : sorted_(sorted) {
    while (bits_ < 24 && (std::size_t{1} << bits_) * 8 < sorted.size()) ++bits_;
    starts_.resize((std::size_t{1} << bits_) + 1);
    std::size_t at = 0;
    for (std::size_t r = 0; r < starts_.size() - 1; ++r) {
      while (at < sorted.size() && rangeOf(sorted[at].id) < r) ++at;
      starts_[r] = static_cast<std::uint32_t>(at);
    }
    starts_.back() = static_cast<std::uint32_t>(sorted.size());
  }

  // Where the first entry of id `id` is or would go.
  std::size_t FirstOf(std::uint64_t id) const {
    const std::size_t r = rangeOf(id);
    const auto begin = sorted_.begin() + starts_[r];
    const auto end = sorted_.begin() + starts_[r + 1];
    return static_cast<std::size_t>(
        std::partition_point(begin, end, [id](const UserEntry& e) { return e.id < id; }) - sorted_.begin());
  }

 private:
  std::size_t rangeOf(std::uint64_t id) const { return bits_ == 0 ? 0 : static_cast<std::size_t>(id >> (64 - bits_)); }

  std::span<const UserEntry> sorted_;
  unsigned bits_ = 0;
  std::vector<std::uint32_t> starts_;
};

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
  const IDRanges ranges(sorted);
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const RecordFields record = SplitRecordLine(lines[i]);
    std::size_t at = ranges.FirstOf(HashText(record.id));
    // The usual case: one user of that id. Else the entry picks its place.
    if (at + 1 < sorted.size() && sorted[at + 1].id == sorted[at].id) {
      const UserEntry entry = EntryOf(record);
      at = static_cast<std::size_t>(std::lower_bound(sorted.begin() + static_cast<std::ptrdiff_t>(at), sorted.end(), entry) -
                                    sorted.begin());
      if (at + 1 < sorted.size() && sorted[at + 1] == entry) {
        auto [next, first] = next_of_group.try_emplace(at, at);
        at = next->second++;
      }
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
