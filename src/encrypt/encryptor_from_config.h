#pragma once

#include "base/error.h"
#include "config/general.h"
#include "config/records.h"
#include "encrypt/encryptor.h"

namespace krel::encrypt {

// The encryptor for the Krel public key as a run resolved it, or the reason
// it could not be (logged here). Kept apart from the encryptor, which needs
// the key alone.
base::Result<Encryptor> EncryptorFromKey(const base::Result<config::KrelCrypto>& key);

// The same for the key of the configuration, resolved (its file read) now.
base::Result<Encryptor> EncryptorFromConfig(const config::General& cfg);

}  // namespace krel::encrypt
