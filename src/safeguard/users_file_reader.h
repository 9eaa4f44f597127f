#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "safeguard/snapshot_users.h"
#include "safeguard/user_entry.h"

namespace krel::safeguard {

// A per-user file (users_file.h) read in order, a piece at a time: a
// million users are compared and shown without their table or their ids in
// memory. Opening reads the whole file once, in pieces, and checks it (its
// checksum, the order of its entries, one id and e-mail per entry); the
// file stays open, and each walk over its entries or ids reads it again,
// from the same file even if a run has since renamed another over it.
class StoredUsersFile {
 public:
  // The file at `path`. Missing, truncated, corrupt or of another format: an
  // error naming the file; so is one that another user owns or others may
  // write (state_access.h). Its header is read first, and then no more than
  // the size it gives.
  static base::Result<StoredUsersFile> Open(const std::string& path);
  // The same checks over a file's bytes; the error does not name a file.
  static base::Result<StoredUsersFile> FromBytes(std::string bytes);

  const std::string& SyncID() const { return sync_id_; }
  std::size_t Size() const { return count_; }

  // Hands each entry to `take`, in table order (sorted).
  base::Error ForEachEntry(const std::function<void(const UserEntry&)>& take) const;
  // Hands each entry's id and e-mail to `take` with the entry's index, in
  // table order; the views last for the call only.
  base::Error ForEachShown(const std::function<void(std::size_t, const ShownUser&)>& take) const;

  struct Source;

 private:
  // The file of `source`, checked, whose first bytes are `head` of `total`.
  static base::Result<StoredUsersFile> Checked(std::shared_ptr<const Source> source, std::string_view head,
                                               std::uint64_t total);
  // `err` naming the file, when there is one.
  base::Error named(base::Error err) const;

  std::shared_ptr<const Source> source_;
  std::string sync_id_;
  std::size_t count_ = 0;
  std::size_t table_at_ = 0;
  std::size_t shown_at_ = 0;
  std::size_t shown_size_ = 0;
};

}  // namespace krel::safeguard
