#pragma once

#include "base/error.h"
#include "config/records.h"
#include "encrypt/encryptor.h"

namespace krel::encrypt {

// The encryptor for the Krel public key as a run resolved it, or the reason
// it could not be (logged here). Kept apart from the encryptor, which needs
// the key alone.
base::Result<Encryptor> EncryptorFromKey(const base::Result<config::KrelCrypto>& key);

}  // namespace krel::encrypt
