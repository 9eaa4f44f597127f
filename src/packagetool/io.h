#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::packagetool {

// Inputs are envelopes and packages of a few MiB; anything far beyond is a
// wrong file, refused before it fills the memory.
inline constexpr std::size_t kMaxInputSize = 64u << 20;

// The whole content of `path`; "-" or empty reads standard input.
base::Result<std::string> ReadInput(const std::string& path);

// Packages and what they hold are personal data: the owner only.
inline constexpr unsigned kOutputFileMode = 0600;

// Writes `bytes` to `path`, or to `stdout_stream` for "-" or empty. A file is
// created with mode 0600 (packages hold personal data) or truncated.
base::Error WriteOutput(const std::string& path, std::string_view bytes, std::ostream& stdout_stream);

}  // namespace krel::packagetool
