#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace krel::config {

// A bundle of every root a system trusts is some 200 KiB; a CA file of one
// domain is a few KiB.
inline constexpr std::size_t kMaxCAFileSize = 1024 * 1024;

// The PEM text of a file of trusted CA certificates (ldap.ca_file,
// integration.ca_file): a regular file of at most kMaxCAFileSize bytes that
// holds at least one certificate, every one of which parses. Anything else is
// an error naming the file, so that a wrong path is a configuration problem
// rather than a TLS failure at the first run.
base::Result<std::string> LoadCAFile(const std::string& path);

}  // namespace krel::config
