#pragma once

#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "base/error.h"

namespace krel::encrypt {

// Opens an envelope made by Encryptor with the matching RSA private key: the
// receiving side's operation, used by the package tool and by tests. The key
// block's size is the private key's modulus size.
base::Result<std::string> OpenEnvelope(EVP_PKEY* private_key, std::string_view envelope);

}  // namespace krel::encrypt
