#pragma once

#include <string_view>

#include "base/error.h"
#include "provider/connection.h"

namespace krel::provider {

// Shortens the directory's time limits, in milliseconds, for tests of the
// built binary that would otherwise wait for minutes:
// "connect=500,handshake=500,bind=500,response=2000,dns=500,addresses=1000", any
// of them.
// Unset, the limits stay the defaults.
inline constexpr const char* kDirectoryLimitsEnv = "KREL_DIRECTORY_LIMITS_MS";

// `limits` with the values `text` sets; an error naming the variable for
// anything but NAME=MILLISECONDS pairs of the names above (1 to 86400000).
base::Result<ConnectionLimits> ParseDirectoryLimits(std::string_view text, ConnectionLimits limits);

// The default limits with what the environment sets.
base::Result<ConnectionLimits> DirectoryLimitsFromEnv();

}  // namespace krel::provider
