#pragma once

#include <string>

#include "base/error.h"

namespace krel::config {

// The content of the file at `path` without white space at either end, as
// secrets kept in files usually end with a line feed. A read error is
// returned unchanged; it names the path and the system's reason, never the
// content.
base::Result<std::string> loadFileContent(const std::string& path);

}  // namespace krel::config
