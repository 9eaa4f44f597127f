#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "safeguard/user_entry.h"

namespace krel::safeguard {

// The users of the snapshot a run has just read: the entries sorted, for
// each the index of its record line among the run's lines, where its values
// are, and the size of their ids and e-mails as the per-user file keeps them.
struct RunUsers {
  std::vector<UserEntry> entries;
  std::vector<std::uint32_t> line_of;
  std::uint64_t shown_size = 0;
};

// Builds a run's users as its record lines are taken in, one at a time: 24
// bytes and a line number a user, and no line kept.
class RunUsersIntake {
 public:
  void Take(std::string_view line);
  // Every line taken so far is dropped: the read starts again.
  void Forget() { *this = RunUsersIntake(); }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(users_.entries.size()); }
  // The users, sorted where they stand; the intake is empty afterwards.
  RunUsers Finish();

 private:
  RunUsers users_;
};

RunUsers UsersOfRecords(std::span<const std::string_view> lines);

// Hands a snapshot's record lines, in the run's order, to a visitor; the
// first read error ends it. A walk may be taken more than once.
using LineVisitor = std::function<void(std::string_view line)>;
using LineWalk = std::function<base::Error(const LineVisitor& visit)>;

// The walk over lines held in memory (valid while it is used).
LineWalk WalkOf(std::span<const std::string_view> lines);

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

// The length in two bytes that starts at `at`.
std::uint16_t ShownTextLength(std::string_view bytes, std::size_t at);

// Appends `text`, cut, after its length in two bytes.
void AppendShownText(std::string& out, std::string_view text);

}  // namespace krel::safeguard
