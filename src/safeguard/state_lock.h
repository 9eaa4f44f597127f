#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "util/unique_fd.h"

namespace krel::safeguard {

// The lock file beside the safeguard state. Holding it (flock) is what lets
// a run use the state; its content is the sync ID of the snapshot the
// platform last accepted in full, written before the state is, so that a
// state left behind by a failed write is noticed by the next run.
std::string LockFilePath(const std::string& state_file);

// The snapshot the platform last accepted in full, as the lock file of
// `state_file` notes it, read without taking the lock: for a look that
// writes nothing and must not wait for, nor hold back, a run. None when
// there is no lock file or no note yet. The note is written in place with
// one write, so a look sees it whole, before or after.
base::Result<std::optional<std::string>> PeekPlatformSyncID(const std::string& state_file);

// The bytes of the lock file's note of `sync_id` (empty: none yet), and the
// note those bytes hold. The note is a sync ID (letters, digits, '-') ended
// by line feeds; anything else is an error saying so.
std::string LockRecord(std::string_view sync_id);
base::Result<std::optional<std::string>> ParseLockRecord(std::string_view bytes);

class StateLock {
 public:
  // For a run that may write the state: makes the state's directory (mode
  // 0700) and the lock file (0600) when missing, opens the file for writing
  // and locks it exclusively, failing at once when another run holds it.
  // A directory or lock file another user owns or others may write fails it
  // (state_access.h).
  static base::Result<StateLock> ForRun(const std::string& state_file);

  StateLock(StateLock&&) = default;
  StateLock& operator=(StateLock&&) = default;

  // The snapshot the platform last accepted in full, as the file says;
  // none before the first (or when an earlier version kept the state).
  const std::optional<std::string>& PlatformSyncID() const { return platform_sync_id_; }

  // Notes `sync_id` as the platform's, on disk when it returns.
  base::Error RecordAccepted(const std::string& sync_id);

 private:
  StateLock(util::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  util::UniqueFd fd_;
  std::string path_;
  std::optional<std::string> platform_sync_id_;
};

}  // namespace krel::safeguard
