#pragma once

#include <string>

#include "base/error.h"

namespace krel::util {

// The whole content of the file at `path`. Errors read like
// "open PATH: No such file or directory" or "read PATH: Is a directory".
base::Result<std::string> ReadFile(const std::string& path);

}  // namespace krel::util
