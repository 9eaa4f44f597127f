#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::safeguard {

// Whoever can write the safeguard's state decides what a run's snapshot is
// compared with, so its files and their directory must be this process's
// user's and writable by that user alone, as a secret file must be readable
// by its owner alone.

// The kinds of file the state is made of, as errors name them.
inline constexpr std::string_view kStateDirectoryKind = "safeguard state directory";
inline constexpr std::string_view kStateFileKind = "safeguard state file";
inline constexpr std::string_view kUsersFileKind = "safeguard per-user state file";
inline constexpr std::string_view kLockFileKind = "safeguard lock file";

// None when the file or directory `path` of kind `kind`, as `st` describes
// it, belongs to this process's user and no one else may write it; else an
// error naming the path, what is wrong and what to do ("make it mode 0600").
base::Error CheckStateAccess(const struct stat& st, std::string_view kind, const std::string& path);

// The same for the directory that holds `state_file`; none when it is not
// there yet (a run makes it, for its user alone).
base::Error CheckStateDirectory(const std::string& state_file);

}  // namespace krel::safeguard
