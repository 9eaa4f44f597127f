#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace krel::safeguard {

// The fields of a record line after the id, in line order.
inline constexpr std::size_t kUserFieldCount = 4;
// Their names as the package's header line gives them.
std::string_view UserFieldName(std::size_t field);

// One user of a snapshot as the per-user state keeps it: hashes, not values,
// so that a million users take 24 MB.
//
// Why the sizes are enough. Users are told apart by `id`, 64 bits: the
// chance that two of a million different ids share a hash is about 3 in
// 100 million (n^2 / 2^65), and such a pair would only make one removal look
// like a change; the platform still gets every record in full. A field
// hash of 32 bits misses a change of that field once in four billion
// changes; the refusal rests on removals, which do not use them.
struct UserEntry {
  std::uint64_t id = 0;
  std::array<std::uint32_t, kUserFieldCount> fields{};

  // By id first: a sorted table is compared with another in one pass.
  friend auto operator<=>(const UserEntry&, const UserEntry&) = default;
};
static_assert(sizeof(UserEntry) == 24);

// A record line (id;email;name;position;status, the line feed optional)
// split at ";". The converter never lets ";" into the id or the e-mail and
// replaces it in the name and position, so the split is exact; a line with
// fewer fields leaves the missing ones empty.
struct RecordFields {
  std::string_view id;
  std::array<std::string_view, kUserFieldCount> fields;
};
RecordFields SplitRecordLine(std::string_view line);

// The entry of a record line.
UserEntry EntryOf(const RecordFields& record);

// A 64-bit hash of `text` that stays the same across builds and hosts, as
// the state outlives both: FNV-1a, whose last bytes barely reach the upper
// bits, followed by the MurmurHash3 finaliser, which spreads every bit.
std::uint64_t HashText(std::string_view text);

}  // namespace krel::safeguard
