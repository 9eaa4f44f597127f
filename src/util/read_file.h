#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace krel::util {

// The whole content of the file at `path`. Errors read like
// "open PATH: No such file or directory" or "read PATH: Is a directory".
base::Result<std::string> ReadFile(const std::string& path);

// As ReadFile, but reads at most `limit` bytes: none when the file holds
// more. A file's reported size cannot vouch for what it yields (it may grow,
// or be a device such as /dev/zero that never ends).
base::Result<std::optional<std::string>> ReadFileUpTo(const std::string& path, std::size_t limit);

}  // namespace krel::util
