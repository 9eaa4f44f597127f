#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace krel::packagetool {

using PrivateKey = std::shared_ptr<EVP_PKEY>;

// The RSA private key in the PEM file at `path` (PKCS#8 "PRIVATE KEY" or
// PKCS#1 "RSA PRIVATE KEY"). Passphrase-protected keys are refused rather
// than prompted for. Errors name the path and what is wrong, never the file's
// content.
base::Result<PrivateKey> LoadPrivateKey(const std::string& path);

}  // namespace krel::packagetool
