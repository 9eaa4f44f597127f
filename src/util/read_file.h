#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "util/unique_fd.h"

namespace krel::util {

// Opens `path` for reading without blocking, and only when it is a regular
// file: a FIFO would block the open until a writer comes, and a device such as
// /dev/zero never ends. Errors read like "open PATH: No such file or
// directory" or "open PATH: not a regular file".
base::Result<UniqueFd> OpenRegularFile(const std::string& path);

// The whole content of the regular file at `path`, when it holds at most
// `limit` bytes; a larger one is an error that names the file and the limit.
base::Result<std::string> ReadFile(const std::string& path, std::size_t limit);

// As ReadFile, from `fd` (opened by OpenRegularFile, named `path` in
// errors) where it stands, for a caller that looks at the open file first.
base::Result<std::string> ReadOpenFile(const UniqueFd& fd, const std::string& path, std::size_t limit);

// Fills `buffer` from `fd` starting at `offset`, up to its size or the end
// of the file; how many bytes it got.
base::Result<std::size_t> ReadAt(const UniqueFd& fd, const std::string& path, std::uint64_t offset,
                                 std::string& buffer);

// As ReadFile, for a file that holds a secret (a password, a token, a
// keytab): others than its owner and its group must neither read nor write
// it, since that hands the secret (or its replacement) to every account of
// the machine. The error names the path and the mode found.
base::Result<std::string> ReadPrivateFile(const std::string& path, std::size_t limit);

// As ReadFile, but a file larger than `limit` gives none instead of an error.
// A file's reported size cannot vouch for what it yields (it may grow while
// being read), so the bytes themselves are counted.
base::Result<std::optional<std::string>> ReadFileUpTo(const std::string& path, std::size_t limit);

}  // namespace krel::util
