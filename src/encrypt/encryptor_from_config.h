#pragma once

#include "base/error.h"
#include "config/general.h"
#include "encrypt/encryptor.h"

namespace krel::encrypt {

// The encryptor for the Krel public key of the configuration. Kept apart
// from the encryptor, which needs the key alone.
base::Result<Encryptor> EncryptorFromConfig(const config::General& cfg);

}  // namespace krel::encrypt
