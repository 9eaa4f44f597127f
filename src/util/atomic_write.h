#pragma once

#include <filesystem>
#include <functional>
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

// Makes `dir` and any missing parent with mode 0700; an existing directory
// is left as it is.
base::Error EnsurePrivateDirectory(const std::filesystem::path& dir);

// Whether WriteFileAtomically could replace `path` now: makes its directory
// when missing, then creates and removes a temporary file beside it. For a
// caller that must know before it does what cannot be undone.
base::Error CheckWritableBeside(const std::string& path);

}  // namespace krel::util
