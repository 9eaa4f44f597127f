#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "safeguard/user_entry.h"

namespace krel::safeguard {

// The users of the snapshot a run has just read: the entries sorted, and for
// each the index of its record line among the run's lines, where its values
// are.
struct RunUsers {
  std::vector<UserEntry> entries;
  std::vector<std::uint32_t> line_of;
};
RunUsers UsersOfRecords(std::span<const std::string_view> lines);

// How a user is named to an operator: the id and the e-mail of its record.
struct ShownUser {
  std::string_view id;
  std::string_view email;
};

// The users of the last accepted snapshot, as its per-user file holds them.
struct StoredUsers {
  std::string sync_id;
  std::vector<UserEntry> entries;  // sorted
  // When the reader asked for the ids and e-mails: bytes whose section from
  // `shown_begin` holds, entry by entry, the id and then the e-mail, each
  // after its length in two bytes (little-endian), and where each entry's
  // pair starts in that section.
  std::string file;
  std::size_t shown_begin = 0;
  std::vector<std::size_t> shown_at;

  bool HasShown() const { return shown_at.size() == entries.size(); }
  // Entry `i` as the operator knows it; HasShown() must be true.
  ShownUser Shown(std::size_t i) const;
};

// The id and e-mail are kept for showing only, never compared: a longer one
// is cut to this many bytes (at a character's start).
inline constexpr std::size_t kMaxShownTextSize = 1024;

// `text` as it is kept for showing.
std::string_view CutShownText(std::string_view text);

// Appends `text`, cut, after its length in two bytes.
void AppendShownText(std::string& out, std::string_view text);

}  // namespace krel::safeguard
