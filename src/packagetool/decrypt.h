#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace krel::packagetool {

// Opens `envelope` with the RSA private key in the PEM file `key_path`.
base::Result<std::string> OpenWithKeyFile(const std::string& key_path, std::string_view envelope);

}  // namespace krel::packagetool
