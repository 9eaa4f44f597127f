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

// Writes all of `bytes` to the open descriptor; `name` names it in errors.
base::Error WriteAll(int fd, std::string_view bytes, const std::string& name);

// Writes `bytes` to `path`, or to `stdout_stream` for "-" or empty. A file is
// created with mode 0600 (packages hold personal data) or truncated.
base::Error WriteOutput(const std::string& path, std::string_view bytes, std::ostream& stdout_stream);

}  // namespace krel::packagetool
