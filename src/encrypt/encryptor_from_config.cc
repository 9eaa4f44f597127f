#include "encrypt/encryptor_from_config.h"

#include "logger/parameterized.h"

namespace krel::encrypt {

base::Result<Encryptor> EncryptorFromKey(const base::Result<config::KrelCrypto>& key, KeyUse use) {
  base::Error err = key ? base::Error{} : key.error();
  if (!err && use == KeyUse::kSeals) {
    if (auto decoded = key->pub_key.Decoded(); !decoded) err = decoded.error();
  }
  if (err) {
    logger::Parameterized("Encryptor").Named("New.cfg.GetKrelPubKey").Error(err.Message());
    return base::Fail(err);
  }
  return Encryptor(key->pub_key);
}

base::Result<Encryptor> EncryptorFromConfig(const config::General& cfg) {
  return EncryptorFromKey(cfg.ResolveKrelPubKey());
}

}  // namespace krel::encrypt
