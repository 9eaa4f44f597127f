#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace krel::config {

// Resolved connection settings of the directory server.
struct LDAPCredentials {
  std::string URL;
  std::uint16_t Port = 0;
  bool LDAPS = false;
  bool SwitchToTLS = false;
  bool SwitchToTLSSkipVerify = false;
  bool UnauthenticatedBind = false;
  std::string UserDN;
  std::string Password;  // a secret: never logged, never part of an error text
  std::string BaseDN;
};

// Resolved settings of one integration API address (uploads or the
// connection test).
struct IntegrationAPI {
  std::string URI;
  std::string Token;  // a secret: never logged, never part of an error text
  std::string ProxyURL;
};

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::shared_ptr<EVP_PKEY>;

// The Krel RSA public key.
struct KrelCrypto {
  PublicKey PubKey;
};

// The launch schedules, trimmed, in the order of the file.
struct Automation {
  std::vector<std::string> Schedules;
};

}  // namespace krel::config
