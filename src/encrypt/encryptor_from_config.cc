/*
 * Builds an Encryptor from an already resolved key, or logs the key's error and hands it back to
 * the caller.
 */
#include "encrypt/encryptor_from_config.h"

#include "logger/parameterized.h"

namespace krel::encrypt {

base::Result<Encryptor> EncryptorFromKey(const base::Result<config::KrelCrypto>& key) {
  if (!key) {
    logger::Parameterized("Encryptor").Named("New.cfg.GetKrelPubKey").Error(key.error().Message());
    return base::Fail(key.error());
  }
  return Encryptor(key->pub_key);
}

}  // namespace krel::encrypt
