#pragma once

#include <string_view>

#include "base/error.h"

namespace krel::util {

// An error for a failed OpenSSL call: "<what>: <OpenSSL's reason>", taking
// (and clearing) the thread's OpenSSL error queue.
base::Error OpenSSLError(std::string_view what);

}  // namespace krel::util
