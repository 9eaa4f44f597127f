/*
 * Builds the sorted user table of a fresh run, and handles the length-prefixed ids and e-mails
 * kept for showing. AppendShownText writes the layout that Shown reads back, so the two must
 * change together.
 */
#include "safeguard/snapshot_users.h"

#include <algorithm>

namespace krel::safeguard {
namespace {

std::uint16_t ReadLength(std::string_view bytes, std::size_t at) {
  // Without the unsigned casts a byte of 0x80 or more would be sign-extended and spoil the other
  // half.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

RunUsers UsersOfRecords(std::span<const std::string_view> lines) {
  struct Numbered {
    UserEntry entry;
    std::uint32_t line;
    // Equal entries keep the directory's order, so that a run is repeatable.
    auto operator<=>(const Numbered&) const = default;
  };
  std::vector<Numbered> numbered;
  numbered.reserve(lines.size());
  for (std::uint32_t i = 0; i < lines.size(); ++i) numbered.push_back({EntryOf(SplitRecordLine(lines[i])), i});
  std::sort(numbered.begin(), numbered.end());

  RunUsers out;
  out.entries.reserve(numbered.size());
  out.line_of.reserve(numbered.size());
  for (const Numbered& n : numbered) {
    out.entries.push_back(n.entry);
    out.line_of.push_back(n.line);
  }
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
