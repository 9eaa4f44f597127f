#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::packagetool {

// Opens `envelope` with the RSA private key in the PEM file `key_path`.
base::Result<std::string> OpenWithKeyFile(const std::string& key_path, std::string_view envelope);

// Whether `bytes` that are no package look like an envelope instead: long
// enough for the smallest one (a 2048-bit key block, the nonce and the tag)
// and, past a package's fixed header, not text. An envelope has no marker of
// its own; its first bytes are RSA output, which is never valid UTF-8 for
// long, while a package's metadata is YAML text.
bool LooksEncrypted(std::string_view bytes);

}  // namespace krel::packagetool
