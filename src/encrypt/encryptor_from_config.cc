#include "encrypt/encryptor_from_config.h"

#include "logger/parameterized.h"

namespace krel::encrypt {

base::Result<Encryptor> EncryptorFromConfig(const config::General& cfg) {
  auto crypto = cfg.ResolveKrelPubKey();
  if (!crypto) {
    logger::Parameterized("Encryptor").Named("New.cfg.GetKrelPubKey").Error(crypto.error().Message());
    return base::Fail(crypto.error());
  }
  return Encryptor(crypto->pub_key);
}

}  // namespace krel::encrypt
