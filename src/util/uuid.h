#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "util/secure_random.h"

namespace krel::util {

using UUID = std::array<std::uint8_t, 16>;

// A random (version 4) UUID from `random`.
base::Result<UUID> RandomUUIDv4(const RandomSource& random = SystemRandom());

// The canonical 36-character lower-case form, hyphens after the 8th, 12th,
// 16th and 20th digit.
std::string FormatUUID(const UUID& id);

}  // namespace krel::util
