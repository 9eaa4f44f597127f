#pragma once

#include "base/error.h"
#include "config/general.h"
#include "config/records.h"

namespace krel::sync {

// The Krel platform's RSA public key of the krel section: reads
// public_key_file when named and parses the key with OpenSSL. A run
// resolves it once, at its start (plan.h).
base::Result<config::KrelCrypto> ResolveKrelPubKey(const config::KrelSection& krel);

}  // namespace krel::sync
