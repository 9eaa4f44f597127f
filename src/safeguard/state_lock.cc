/*
 * Guards the safeguard state with a non-blocking flock on a file beside it, and keeps in that file
 * the sync ID of the last accepted snapshot. ForRun locks exclusively and prepares the record's
 * slot; ForLook locks shared and creates nothing. Both read the record only once the lock is held,
 * and the object they return owns the locked descriptor. RecordAccepted writes through that
 * descriptor, so it needs an object from ForRun: ForLook opens the file read-only.
 */
#include "safeguard/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "safeguard/snapshot_state.h"
#include "util/atomic_write.h"

namespace krel::safeguard {
namespace {

// The record is written in place over a slot of this size that the file
// holds from its start, so that noting a snapshot never needs new room on
// disk after an upload (a full disk then cannot lose the note).
constexpr std::size_t kRecordSlot = 64;

base::Error Unwritable(const std::string& state_file, const std::string& why) {
  return base::Errorf("safeguard state file {} cannot be written: {}", state_file, why);
}

base::Error Held(const std::string& state_file) {
  return base::Errorf("another run holds the lock of the safeguard state {}", state_file);
}

// An empty text passes, as it is what a slot without a noted snapshot gives.
bool IsSyncIDText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A slot of line feeds only: no snapshot noted yet.
std::string Slot(std::string_view sync_id) {
  std::string slot(sync_id);
  // The padding ends the ID and wipes what a longer one left behind: 36 characters are followed by
  // 28 line feeds. An ID must stay below 64 characters, or no line feed is left to end it.
  slot.resize(kRecordSlot, '\n');
  return slot;
}

base::Error WriteSlot(int fd, const std::string& path, std::string_view sync_id) {
  const std::string slot = Slot(sync_id);
  std::size_t done = 0;
  while (done < slot.size()) {
    // pwrite may take only part of the slot, so `done` moves both the source and the file offset.
    // The total is the same 64 bytes each time, hence a later write stays within the first one's
    // room.
    const ssize_t n = ::pwrite(fd, slot.data() + done, slot.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("write {}: {}", path, std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  // Only after this is the record on disk and not merely in the page cache.
  if (::fdatasync(fd) != 0) return base::Errorf("fsync {}: {}", path, std::strerror(errno));
  return {};
}

}  // namespace

std::string LockFilePath(const std::string& state_file) { return state_file + ".lock"; }

base::Result<StateLock> StateLock::ForRun(const std::string& state_file) {
  const std::string path = LockFilePath(state_file);
  if (base::Error err = util::EnsurePrivateDirectory(std::filesystem::path(path).parent_path())) {
    return base::Fail(Unwritable(state_file, err.Message()));
  }
  // O_NOFOLLOW makes the open fail when the lock file's name is a symbolic link. O_CLOEXEC keeps a
  // program started by this process from inheriting the descriptor, and with it the lock.
  util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return base::Fail(Unwritable(state_file, fmt::format("open {}: {}", path, std::strerror(errno))));
  if (::flock(fd.Raw(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return base::Fail(Held(state_file));
    return base::Fail(Unwritable(state_file, fmt::format("lock {}: {}", path, std::strerror(errno))));
  }
  StateLock lock(std::move(fd), path);
  if (base::Error err = lock.ReadRecord()) return base::Fail(err);
  // No ID means either a file just created or a slot of line feeds; an ID already noted is left
  // untouched.
  if (!lock.platform_sync_id_) {
    // The slot is made now, while nothing was sent yet.
    if (base::Error err = WriteSlot(lock.fd_.Raw(), path, "")) return base::Fail(Unwritable(state_file, err.Message()));
  }
  return lock;
}

base::Result<std::optional<StateLock>> StateLock::ForLook(const std::string& state_file) {
  const std::string path = LockFilePath(state_file);
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) {
    if (errno == ENOENT) return std::optional<StateLock>();
    return base::Fail(base::Errorf("safeguard lock file {} cannot be used: open: {}", path, std::strerror(errno)));
  }
  // Several looks can hold the shared lock together, but a look and a run shut each other out.
  if (::flock(fd.Raw(), LOCK_SH | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return base::Fail(Held(state_file));
    return base::Fail(base::Errorf("safeguard lock file {} cannot be used: lock: {}", path, std::strerror(errno)));
  }
  StateLock lock(std::move(fd), path);
  if (base::Error err = lock.ReadRecord()) return base::Fail(err);
  return std::optional<StateLock>(std::move(lock));
}

base::Error StateLock::ReadRecord() {
  char buf[kRecordSlot + 1];
  ssize_t n;
  do {
    n = ::pread(fd_.Raw(), buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::Errorf("safeguard lock file {} cannot be used: read: {}", path_, std::strerror(errno));
  std::string_view text(buf, static_cast<std::size_t>(n));
  // Without a line feed, find gives npos and all that was read is kept; an empty file gives an
  // empty text, so the ID stays none.
  text = text.substr(0, text.find('\n'));
  // A valid slot has its line feed within the first 64 bytes, so 63 characters is the longest text
  // accepted.
  if (text.size() >= kRecordSlot || !IsSyncIDText(text)) {
    return base::Errorf("safeguard lock file {} cannot be used: it does not hold a sync ID", path_);
  }
  if (!text.empty()) platform_sync_id_ = std::string(text);
  return {};
}

base::Error StateLock::RecordAccepted(const std::string& sync_id) {
  if (base::Error err = WriteSlot(fd_.Raw(), path_, sync_id)) {
    return base::Error::Wrap(fmt::format("safeguard lock file {} was not written: {}", path_, err.Message()),
                             ErrStateNotWritten());
  }
  // Set only after the write succeeded, so PlatformSyncID() does not run ahead of the file.
  platform_sync_id_ = sync_id;
  return {};
}

}  // namespace krel::safeguard
