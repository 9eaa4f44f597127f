#pragma once

#include <string>

namespace krel::testing {

// The whole content of the file at `path`; empty when it cannot be read.
std::string FileContent(const std::string& path);

// The permission bits of the file at `path` (st_mode & 07777); a failed
// stat fails the current test.
unsigned FileMode(const std::string& path);

}  // namespace krel::testing
