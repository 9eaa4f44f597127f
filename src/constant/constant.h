#pragma once

#include <string_view>

#include "base/error.h"

namespace krel::constant {

// The one source of the version is the project version in CMakeLists.txt;
// the build passes it to every target that links krel.
#ifndef KREL_APP_VERSION
#error "KREL_APP_VERSION is not defined: build through CMake, which sets it from the project version"
#endif

inline constexpr std::string_view AppVersion = KREL_APP_VERSION;

// Process-wide error values; users compare them with Error::Is.
const base::Error& ErrFileSizeExceeded();          // "file size exceeded"
const base::Error& ErrMaximumMetadataSizeExceeded();  // "maximum metadata size exceeded"

}  // namespace krel::constant
