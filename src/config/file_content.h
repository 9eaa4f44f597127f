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

// As loadFileContent, for a file that holds a secret (ldap.password_file,
// integration.token_file): one that others can read or write is refused,
// as util::ReadPrivateFile says.
base::Result<std::string> loadSecretFileContent(const std::string& path);

// No password, token or PEM public key comes near this.
inline constexpr std::size_t kMaxSecretFileSize = 64 * 1024;

}  // namespace krel::config
