#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "util/unique_fd.h"

namespace krel::safeguard {

// The lock file beside the safeguard state. Holding it (flock) is what lets
// a run use the state; its content is the sync ID of the snapshot the
// platform last accepted in full, written before the state is, so that a
// state left behind by a failed write is noticed by the next run.
std::string LockFilePath(const std::string& state_file);

class StateLock {
 public:
  // For a run that may write the state: makes the state's directory (mode
  // 0700) and the lock file (0600) when missing, opens the file for writing
  // and locks it exclusively, failing at once when another run holds it.
  static base::Result<StateLock> ForRun(const std::string& state_file);
  // For a look that writes nothing: a shared lock on the lock file, taken
  // only when the file is there (nothing is made); none when it is not.
  static base::Result<std::optional<StateLock>> ForLook(const std::string& state_file);

  StateLock(StateLock&&) = default;
  StateLock& operator=(StateLock&&) = default;

  // The snapshot the platform last accepted in full, as the file says;
  // none before the first (or when an earlier version kept the state).
  const std::optional<std::string>& PlatformSyncID() const { return platform_sync_id_; }

  // Notes `sync_id` as the platform's, on disk when it returns.
  base::Error RecordAccepted(const std::string& sync_id);

 private:
  StateLock(util::UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  base::Error ReadRecord();

  util::UniqueFd fd_;
  std::string path_;
  std::optional<std::string> platform_sync_id_;
};

}  // namespace krel::safeguard
