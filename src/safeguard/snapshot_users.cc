#include "safeguard/snapshot_users.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace krel::safeguard {
namespace {

std::uint16_t ReadLength(std::string_view bytes, std::size_t at) {
  // Without the unsigned casts a byte of 0x80 or more would be sign-extended and spoil the other
  // half.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// Orders the users [lo, hi) of `users` by entry and then line, both arrays
// alike: a few users by insertion, more (an id that very many lines share)
// through a copy of that range alone.
void SortRange(RunUsers& users, std::size_t lo, std::size_t hi) {
  auto before = [&users](std::size_t a, std::size_t b) {
    return users.entries[a] < users.entries[b] ||
           (users.entries[a] == users.entries[b] && users.line_of[a] < users.line_of[b]);
  };
  constexpr std::size_t kInsertionMost = 48;
  if (hi - lo <= kInsertionMost) {
    for (std::size_t i = lo + 1; i < hi; ++i) {
      for (std::size_t j = i; j > lo && before(j, j - 1); --j) {
        std::swap(users.entries[j], users.entries[j - 1]);
        std::swap(users.line_of[j], users.line_of[j - 1]);
      }
    }
    return;
  }
  std::vector<std::pair<UserEntry, std::uint32_t>> range;
  range.reserve(hi - lo);
  for (std::size_t i = lo; i < hi; ++i) range.emplace_back(users.entries[i], users.line_of[i]);
  std::sort(range.begin(), range.end());
  for (std::size_t i = lo; i < hi; ++i) std::tie(users.entries[i], users.line_of[i]) = range[i - lo];
}

// Sorts the entries and their line numbers together, where they stand: the
// ids are hashes, so their top bits spread the users evenly over ranges of a
// few users each; each user is moved once into its range (an American flag
// sort), and each range is then put in order.
void SortInPlace(RunUsers& users) {
  const std::size_t n = users.entries.size();
  unsigned bits = 0;
  while (bits < 20 && (std::size_t{16} << bits) < n) ++bits;
  if (bits == 0) return SortRange(users, 0, n);
  auto range_of = [bits](const UserEntry& e) { return static_cast<std::size_t>(e.id >> (64 - bits)); };
  const std::size_t ranges = std::size_t{1} << bits;
  std::vector<std::uint32_t> start(ranges + 1, 0);
  for (const UserEntry& e : users.entries) ++start[range_of(e) + 1];
  for (std::size_t r = 0; r < ranges; ++r) start[r + 1] += start[r];
  std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
  for (std::size_t r = 0; r < ranges; ++r) {
    while (next[r] < start[r + 1]) {
      const std::size_t i = next[r];
      const std::size_t home = range_of(users.entries[i]);
      if (home == r) {
        ++next[r];
        continue;
      }
      const std::size_t to = next[home]++;
      std::swap(users.entries[i], users.entries[to]);
      std::swap(users.line_of[i], users.line_of[to]);
    }
  }
  for (std::size_t r = 0; r < ranges; ++r) SortRange(users, start[r], start[r + 1]);
}

}  // namespace

RunUsers UsersOfRecords(std::span<const std::string_view> lines) {
  RunUsers out;
  out.entries.reserve(lines.size());
  out.line_of.reserve(lines.size());
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    out.entries.push_back(EntryOf(SplitRecordLine(lines[i])));
    out.line_of.push_back(i);
  }
  // Sorted where they stand, equal entries in the directory's order (so
  // that a run is repeatable): no second table to sort.
  SortInPlace(out);
  return out;
}

// The views point into `file`, so they last no longer than its bytes. With a 3-byte id, the
// e-mail's length sits 5 bytes after the pair's start.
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
  // text[cut] is the first byte dropped. If a two-byte character fills bytes 1023 and 1024, the
  // cut steps back to 1023 and drops it whole.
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
