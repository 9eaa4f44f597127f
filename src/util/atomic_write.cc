/*
 * Replaces files whole by filling a temporary sibling, flushing it and renaming it over the
 * target. The WriteFileAtomically functions and ReplaceFileInItsDirectory go through
 * ReplaceAtomically, which runs PendingFile::Write, then the optional hook, then Commit. From
 * creation to rename a PendingFile owns the temporary name, so an early return unlinks it; a
 * non-empty temp_ is the one mark that something is still pending. RemoveTemporariesOf handles
 * what a killed process leaves, recognising names by the same infix and length that creation uses.
 */
#include "util/atomic_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "util/unique_fd.h"
#include "util/write_file.h"

namespace krel::util {
namespace {

base::Error SystemError(std::string_view step, const std::string& path, int err) {
  return base::Errorf("{} {}: {}", step, path, std::strerror(err));
}

// Recurses up to the nearest existing ancestor and creates downwards from there: with only "a"
// present, "a/b/c" makes "a/b" first. Since stat follows links, a symbolic link to a directory
// counts as one.
base::Error EnsureDirectory(const std::filesystem::path& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    // The stat succeeded, so errno holds no reason here and ENOTDIR is supplied by hand.
    if (!S_ISDIR(st.st_mode)) return SystemError("mkdir", dir.string(), ENOTDIR);
    return {};
  }
  if (errno != ENOENT) return SystemError("stat", dir.string(), errno);
  // The root is its own parent, so the comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (base::Error err = EnsureDirectory(dir.parent_path(), mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    if (errno == EEXIST) return {};  // made by someone else meanwhile: theirs
    return SystemError("mkdir", dir.string(), errno);
  }
  // The umask may have taken bits that readers of the directory need.
  if (::chmod(dir.c_str(), mode) != 0) return SystemError("chmod", dir.string(), errno);
  return {};
}

// A rename changes the directory's entries, which an fsync of the file itself does not cover, so
// the directory needs a descriptor and a flush of its own.
base::Error SyncDirectory(const std::filesystem::path& dir) {
  util::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return SystemError("open", dir.string(), errno);
  if (::fsync(fd.Raw()) != 0) return SystemError("fsync", dir.string(), errno);
  return {};
}

// Creation and IsTemporaryNameOf both build on these two constants; after a change, leftovers with
// the former pattern are no longer recognised.
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporarySuffixSize = 6;  // the XXXXXX of mkostemp

// A temporary file, open, in the directory of `path` (made with
// `directory_mode` when missing, left missing without one); its name goes to
// `temp` and the directory to `dir`.
base::Result<UniqueFd> CreateTemporaryBeside(const std::string& path, std::optional<unsigned> directory_mode,
                                             std::string& temp, std::filesystem::path& dir) {
  const std::filesystem::path target(path);
  // A bare file name has an empty parent, hence ".". The temporary must share the target's
  // directory because rename cannot cross file systems.
  dir = target.has_parent_path() ? target.parent_path() : ".";
  if (directory_mode) {
    if (base::Error err = EnsureDirectory(dir, static_cast<mode_t>(*directory_mode))) return base::Fail(err);
  }
  std::string name = (dir / (target.filename().string() + std::string(kTemporaryInfix) +
                             std::string(kTemporarySuffixSize, 'X')))
                         .string();
  // mkostemp overwrites the X characters in place, so it needs a writable, NUL-terminated buffer;
  // for "/d/db" that starts as "/d/db.tmp-XXXXXX".
  std::vector<char> name_buf(name.begin(), name.end());
  name_buf.push_back('\0');
  UniqueFd fd(::mkostemp(name_buf.data(), O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(SystemError("create a temporary file beside", path, errno));
  temp = name_buf.data();
  return fd;
}

base::Error ReplaceAtomically(const std::string& path, const ContentWriter& write, unsigned mode,
                              std::optional<unsigned> directory_mode, const std::function<void()>& before_rename) {
  auto pending = PendingFile::Write(path, write, mode, directory_mode);
  if (!pending) return pending.error();
  // An empty function tests false, which is how callers pass no hook.
  if (before_rename) before_rename();
  return pending->Commit();
}

// The lambda captures the view, not the bytes, so the content must outlive the writer.
ContentWriter WriterOf(std::string_view content) {
  return [content](int fd, const std::string& name) { return WriteAll(fd, content, name); };
}

}  // namespace

base::Result<PendingFile> PendingFile::Write(const std::string& path, const ContentWriter& write, unsigned mode,
                                             std::optional<unsigned> directory_mode) {
  std::string temp;
  std::filesystem::path dir;
  auto created = CreateTemporaryBeside(path, directory_mode, temp, dir);
  if (!created) return base::Fail(created.error());
  UniqueFd fd = std::move(*created);
  // From here on the temporary file goes with `pending` on every failure.
  PendingFile pending(path, temp, dir);
  // Unlike a mode given at creation, fchmod is not cut by the umask. It comes before the content,
  // so the bytes are never readable under another mode.
  if (::fchmod(fd.Raw(), static_cast<mode_t>(mode)) != 0) return base::Fail(SystemError("chmod", temp, errno));
  if (base::Error err = write(fd.Raw(), temp)) return base::Fail(err);
  // Must precede the rename, or a crash could leave `path` naming a file whose data never reached
  // the disk.
  if (::fsync(fd.Raw()) != 0) return base::Fail(SystemError("fsync", temp, errno));
  // Closed by hand because a destructor could not report the error, and some file systems report
  // failed writes only at close.
  if (int err = fd.Close(); err != 0) return base::Fail(SystemError("close", temp, err));
  return pending;
}

// A moved-from string has unspecified content, so exchange empties temp_ for certain; otherwise
// the destructor of `other` could unlink the file that now belongs here.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), temp_(std::exchange(other.temp_, std::string())), dir_(std::move(other.dir_)) {}

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  // Without this test, self-assignment would discard the very file it should keep.
  if (this != &other) {
    Discard();
    path_ = std::move(other.path_);
    temp_ = std::exchange(other.temp_, std::string());
    dir_ = std::move(other.dir_);
  }
  return *this;
}

void PendingFile::Discard() {
  // Makes a repeated call, or the destructor after a successful Commit, do nothing.
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  temp_.clear();
}

base::Error PendingFile::Commit() {
  if (temp_.empty()) return base::Errorf("rename {}: nothing is pending", path_);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) {
    // Built before Discard, whose unlink may overwrite errno.
    base::Error err = SystemError("rename", temp_ + " to " + path_, errno);
    Discard();
    return err;
  }
  // The temporary name is gone once the rename succeeds. An error from the directory flush below
  // therefore means that `path` already has the new content but may not keep it through a crash.
  temp_.clear();
  return SyncDirectory(dir_);
}

base::Error EnsurePrivateDirectory(const std::filesystem::path& dir) {
  return EnsureDirectory(dir, static_cast<mode_t>(kPrivateDirectoryMode));
}

bool IsTemporaryNameOf(const std::string& path, std::string_view name) {
  // For "/d/db" the prefix is "db.tmp-", so a match has 7 + 6 = 13 bytes; the last six may be
  // anything.
  const std::string prefix = std::filesystem::path(path).filename().string() + std::string(kTemporaryInfix);
  return name.size() == prefix.size() + kTemporarySuffixSize && name.starts_with(prefix);
}

base::Result<RemovedTemporaries> RemoveTemporariesOf(const std::string& path) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  RemovedTemporaries removed;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // No directory means no leftovers: a success with zero counts.
  if (ec == std::errc::no_such_file_or_directory) return removed;
  if (ec) return base::Fail(SystemError("list", dir.string(), ec.value()));
  // A failed increment turns the iterator into the end iterator, so the loop stops and the check
  // of `ec` after it reports the failure.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsTemporaryNameOf(path, name)) continue;
    struct stat st {};
    // Only files: a directory of that name is no temporary of ours.
    if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    // The first failed removal ends the sweep, and the counts gathered so far are not returned.
    if (::unlink(it->path().c_str()) != 0) return base::Fail(SystemError("remove", it->path().string(), errno));
    ++removed.files;
    // A symbolic link or other special file counts in `files` but adds no bytes.
    if (S_ISREG(st.st_mode)) removed.bytes += static_cast<std::uint64_t>(st.st_size);
  }
  if (ec) return base::Fail(SystemError("list", dir.string(), ec.value()));
  return removed;
}

base::Error WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                                unsigned directory_mode) {
  return ReplaceAtomically(path, WriterOf(content), mode, directory_mode, {});
}

base::Error WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                                const std::function<void()>& before_rename) {
  return ReplaceAtomically(path, WriterOf(content), mode, kPrivateDirectoryMode, before_rename);
}

base::Error WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                                unsigned directory_mode, const std::function<void()>& before_rename) {
  return ReplaceAtomically(path, WriterOf(content), mode, directory_mode, before_rename);
}

base::Error ReplaceFileInItsDirectory(const std::string& path, std::string_view content, unsigned mode) {
  // With nullopt the directory step is skipped, so a missing directory shows up as a failure to
  // create the temporary file.
  return ReplaceAtomically(path, WriterOf(content), mode, std::nullopt, {});
}

base::Error WriteFileAtomicallyFrom(const std::string& path, const ContentWriter& write, unsigned mode,
                                    const std::function<void()>& before_rename) {
  return ReplaceAtomically(path, write, mode, kPrivateDirectoryMode, before_rename);
}

}  // namespace krel::util
