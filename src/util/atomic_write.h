#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::util {

// Only the owner may read what the service remembers.
inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateDirectoryMode = 0700;

// Replaces the file at `path` with `content` so that a reader, or the file
// system after a crash, sees either the old file whole or the new one whole:
// the bytes go to a temporary file in the same directory (mode `mode`), are
// flushed to disk, then renamed over `path`, and the directory is flushed so
// that the rename itself survives a power cut. Missing directories are made
// with mode `directory_mode`, whatever the umask. Errors name the file and
// the system's reason.
base::Error WriteFileAtomically(const std::string& path, std::string_view content,
                                unsigned mode = kPrivateFileMode, unsigned directory_mode = kPrivateDirectoryMode);

// As above; `before_rename` runs once the temporary file is complete on disk
// and before it takes the place of `path`. For tests that end the process at
// that very point.
base::Error WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                                const std::function<void()>& before_rename);
base::Error WriteFileAtomically(const std::string& path, std::string_view content, unsigned mode,
                                unsigned directory_mode, const std::function<void()>& before_rename);

// As WriteFileAtomically, for a file the operator names: its directory must
// exist (a missing one is an error, never made), and whatever sits at `path`,
// a symbolic link included, is replaced, not written through; the new file
// has exactly `mode`, not the mode of the file it replaces.
base::Error ReplaceFileInItsDirectory(const std::string& path, std::string_view content, unsigned mode);

// Writes the content into the open temporary file `fd` (named `name` in
// errors), for content better not held in memory whole.
using ContentWriter = std::function<base::Error(int fd, const std::string& name)>;

// As WriteFileAtomically, with the content from `write`.
base::Error WriteFileAtomicallyFrom(const std::string& path, const ContentWriter& write,
                                    unsigned mode = kPrivateFileMode,
                                    const std::function<void()>& before_rename = {});

// A file written in full under a temporary name beside `path`, waiting to
// take its place: what can fail for want of room or rights has failed (or
// not) by the time Write returns, and Commit only renames. Removed again
// when it goes uncommitted.
class PendingFile {
 public:
  // The content from `write`, in a temporary file of mode `mode` in the
  // directory of `path` (made with `directory_mode` when missing; without
  // one, a missing directory is an error), flushed to disk and closed.
  static base::Result<PendingFile> Write(const std::string& path, const ContentWriter& write,
                                         unsigned mode = kPrivateFileMode,
                                         std::optional<unsigned> directory_mode = kPrivateDirectoryMode);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { Discard(); }

  // Renames it over `path`, then flushes the directory so that the rename
  // survives a power cut. Once only: the file is then `path`'s.
  base::Error Commit();
  const std::string& TemporaryPath() const { return temp_; }

 private:
  PendingFile(std::string path, std::string temp, std::filesystem::path dir)
      : path_(std::move(path)), temp_(std::move(temp)), dir_(std::move(dir)) {}
  void Discard();

  std::string path_;
  std::string temp_;  // empty once committed or discarded
  std::filesystem::path dir_;
};

// Makes `dir` and any missing parent with mode 0700; an existing directory
// is left as it is.
base::Error EnsurePrivateDirectory(const std::filesystem::path& dir);

// Whether `name` (a file name, no directory) is one that a write of `path`
// gives its temporary file.
bool IsTemporaryNameOf(const std::string& path, std::string_view name);

// What RemoveTemporariesOf took away.
struct RemovedTemporaries {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

// Removes the temporary files of `path` that writers killed before their
// rename left in its directory. Only for a caller that knows no write of
// `path` is under way (it holds the lock that writers take).
base::Result<RemovedTemporaries> RemoveTemporariesOf(const std::string& path);

}  // namespace krel::util
