/*
 * Keeps a run's exclusive hold on the safeguard state and, in the same file, a note of the last
 * accepted sync ID. ForRun checks the directory, opens and checks the file, takes the lock and
 * only then reads the note; RecordAccepted later overwrites it through the same descriptor.
 * PeekPlatformSyncID reads the note without locking. LockRecord and ParseLockRecord fix the bytes
 * that the writing and reading sides share.
 */
#include "safeguard/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "safeguard/snapshot_state.h"
#include "safeguard/state_access.h"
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

// Plain ASCII ranges, so the locale plays no part. An empty text passes, which ParseLockRecord
// needs to tell "no note yet" from a bad one.
bool IsSyncIDText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Writes the whole slot from offset 0, so a shorter ID leaves no tail of a longer one. After a
// short write of, say, 40 bytes, the loop goes on with the other 24 at offset 40.
base::Error WriteSlot(int fd, const std::string& path, std::string_view sync_id) {
  const std::string slot = LockRecord(sync_id);
  std::size_t done = 0;
  while (done < slot.size()) {
    const ssize_t n = ::pwrite(fd, slot.data() + done, slot.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::Errorf("write {}: {}", path, std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  // The note counts as kept only once it is on disk, so a failed sync is reported like a failed
  // write.
  if (::fdatasync(fd) != 0) return base::Errorf("fsync {}: {}", path, std::strerror(errno));
  return {};
}

// The lock file open as `fd`, checked as every state file is.
base::Error CheckLockFile(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::Errorf("{} {} cannot be used: stat: {}", kLockFileKind, path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return base::Errorf("{} {} cannot be used: not a regular file", kLockFileKind, path);
  return CheckStateAccess(st, kLockFileKind, path);
}

base::Result<std::optional<std::string>> ReadSlot(int fd, const std::string& path) {
  char buf[kRecordSlot + 1];
  ssize_t n;
  do {
    n = ::pread(fd, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return base::Fail(base::Errorf("{} {} cannot be used: read: {}", kLockFileKind, path, std::strerror(errno)));
  // An empty file, as a fresh open with O_CREAT leaves it, gives n = 0 and parses as no note.
  auto record = ParseLockRecord(std::string_view(buf, static_cast<std::size_t>(n)));
  if (!record) return base::Fail(base::Errorf("{} {} cannot be used: {}", kLockFileKind, path, record.error().Message()));
  return record;
}

}  // namespace

std::string LockRecord(std::string_view sync_id) {
  // Cut to 63 bytes so that at least one line feed ends the ID: one of 36 characters is followed
  // by 28 of them, and an empty one gives 64, which parses as no note.
  std::string slot(sync_id.substr(0, kRecordSlot - 1));
  slot.resize(kRecordSlot, '\n');
  return slot;
}

base::Result<std::optional<std::string>> ParseLockRecord(std::string_view bytes) {
  // Without a line feed, find gives npos and the whole text is taken; if the first 64 bytes hold
  // none, the size test below refuses it.
  std::string_view text = bytes.substr(0, bytes.find('\n'));
  if (text.size() >= kRecordSlot || !IsSyncIDText(text)) {
    return base::Fail(base::Error::New("it does not hold a sync ID"));
  }
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text));
}

std::string LockFilePath(const std::string& state_file) { return state_file + ".lock"; }

base::Result<StateLock> StateLock::ForRun(const std::string& state_file) {
  const std::string path = LockFilePath(state_file);
  // Looked at before anything is made in it.
  if (base::Error err = CheckStateDirectory(state_file)) return base::Fail(err);
  if (base::Error err = util::EnsurePrivateDirectory(std::filesystem::path(path).parent_path())) {
    return base::Fail(Unwritable(state_file, err.Message()));
  }
  // O_NOFOLLOW makes the open fail when the name is a link, and O_CLOEXEC keeps a program started
  // by this process from inheriting the descriptor and the lock with it.
  util::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return base::Fail(Unwritable(state_file, fmt::format("open {}: {}", path, std::strerror(errno))));
  // O_CREAT may have opened a file that was already there, so its type, owner and mode are checked
  // even so.
  if (base::Error err = CheckLockFile(fd.Raw(), path)) return base::Fail(err);
  // The lock belongs to the open file, not to the name, so it lasts while the descriptor that
  // moves into the StateLock stays open.
  if (::flock(fd.Raw(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return base::Fail(Held(state_file));
    return base::Fail(Unwritable(state_file, fmt::format("lock {}: {}", path, std::strerror(errno))));
  }
  // Read only under the lock: before it, another run could still be replacing the note.
  auto record = ReadSlot(fd.Raw(), path);
  if (!record) return base::Fail(record.error());
  StateLock lock(std::move(fd), path);
  lock.platform_sync_id_ = std::move(*record);
  if (!lock.platform_sync_id_) {
    // The slot is made now, while nothing was sent yet.
    if (base::Error err = WriteSlot(lock.fd_.Raw(), path, "")) return base::Fail(Unwritable(state_file, err.Message()));
  }
  return lock;
}

base::Result<std::optional<std::string>> PeekPlatformSyncID(const std::string& state_file) {
  const std::string path = LockFilePath(state_file);
  // O_NONBLOCK keeps the open from waiting for a writer if the name is a FIFO; CheckLockFile then
  // refuses it as not a regular file.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valid()) {
    if (errno == ENOENT) return std::optional<std::string>();
    return base::Fail(base::Errorf("{} {} cannot be used: open: {}", kLockFileKind, path, std::strerror(errno)));
  }
  if (base::Error err = CheckLockFile(fd.Raw(), path)) return base::Fail(err);
  return ReadSlot(fd.Raw(), path);
}

base::Error StateLock::RecordAccepted(const std::string& sync_id) {
  if (base::Error err = WriteSlot(fd_.Raw(), path_, sync_id)) {
    return base::Error::Wrap(fmt::format("safeguard lock file {} was not written: {}", path_, err.Message()),
                             ErrStateNotWritten());
  }
  // Set only after the write succeeded, so after an error PlatformSyncID() still gives the earlier
  // note.
  platform_sync_id_ = sync_id;
  return {};
}

}  // namespace krel::safeguard
