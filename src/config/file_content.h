#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace krel::config {

// The content of the file at `path` without white space at either end, as
// secrets kept in files usually end with a line feed. A read error is
// returned unchanged; it names the path and the system's reason, never the
// content.
// Files larger than the limit are refused, so that a wrong path (a device, a
// log) cannot fill the memory.
base::Result<std::string> loadFileContent(const std::string& path);

// No password, token or PEM public key comes near this.
inline constexpr std::size_t kMaxSecretFileSize = 64 * 1024;

}  // namespace krel::config
