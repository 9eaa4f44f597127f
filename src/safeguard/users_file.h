#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "safeguard/snapshot_users.h"
#include "util/atomic_write.h"

namespace krel::safeguard {

// The per-user state beside the JSON state file: one fixed header (a mark,
// the format version, the entry count, the size of the id and e-mail
// section, the snapshot's sync ID), the table of 24-byte entries sorted by id
// hash, the ids and e-mails in the table's order, and the SHA-256 of all
// that. Numbers are little-endian.
inline constexpr std::uint32_t kUsersFileVersion = 1;

// Far beyond any directory's users (about 50 million at 80 bytes each);
// a larger file is not ours.
inline constexpr std::size_t kMaxUsersFileSize = std::size_t{4} << 30;

// Where the per-user state of `state_file` is kept.
std::string UsersFilePath(const std::string& state_file);

// Takes a file's bytes piece by piece, in order.
using ByteSink = std::function<base::Error(std::string_view bytes)>;

// Hands the file's bytes for the snapshot `sync_id`, whose record lines are
// `lines`, to `sink` in pieces of at most some hundred kilobytes: a million
// users never need the whole file in memory. The sink's first error ends it.
base::Error WriteUsersTo(const ByteSink& sink, std::string_view sync_id, const RunUsers& users,
                         std::span<const std::string_view> lines);

// The file's bytes whole.
std::string EncodeUsersFile(std::string_view sync_id, const RunUsers& users, std::span<const std::string_view> lines);

// Replaces the per-user file at `path` atomically (util::WriteFileAtomicallyFrom).
base::Error WriteUsersFile(const std::string& path, std::string_view sync_id, const RunUsers& users,
                           std::span<const std::string_view> lines);

// The users the bytes of a per-user file hold, gathered whole; the ids and
// e-mails only with `keep_shown`. The error says what is wrong, without
// naming the file. A run reads the file in order instead
// (users_file_reader.h).
base::Result<StoredUsers> DecodeUsersFile(std::string bytes, bool keep_shown);

// The per-user file at `path`. Missing, truncated, corrupt or of another
// format: an error naming the file; so is one that another user owns or
// others may write (state_access.h). Its header is read first, and then no
// more than the size it gives: a large file that is not ours costs a few
// bytes of reading. Gathered whole, as DecodeUsersFile.
base::Result<StoredUsers> ReadUsersFile(const std::string& path, bool keep_shown);

// The per-user file written beside `path`, to be renamed over it once the
// snapshot was accepted. An error names the file: "cannot be written".
base::Result<util::PendingFile> PrepareUsersFile(const std::string& path, std::string_view sync_id,
                                                 const RunUsers& users, std::span<const std::string_view> lines);

}  // namespace krel::safeguard
