#pragma once

#include <string_view>

#include "base/error.h"

namespace krel::constant {

#ifndef KREL_APP_VERSION
#define KREL_APP_VERSION "1.2.0"
#endif

// Set by the build from the project version.
inline constexpr std::string_view AppVersion = KREL_APP_VERSION;

// Process-wide error values; users compare them with Error::Is.
const base::Error& ErrFileSizeExceeded();          // "file size exceeded"
const base::Error& ErrMaximumMetadataSizeExceeded();  // "maximum metadata size exceeded"

}  // namespace krel::constant
