#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::util {

// Writes all of `bytes` to the open descriptor `fd`, going on after a short
// write or an interruption; `name` names it in the error ("write NAME: ...").
base::Error WriteAll(int fd, std::string_view bytes, const std::string& name);

// Writes `bytes` to `path`, created with `mode` (less the umask) or
// truncated. Errors name the step and the file: "open PATH: ...",
// "write PATH: ...", "close PATH: ...". Where a reader must never see half a
// file, WriteFileAtomically (util/atomic_write.h) is the one to use.
base::Error WriteFile(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace krel::util
