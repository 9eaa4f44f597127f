#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace krel::config {

// Resolved connection settings of the directory server.
struct LDAPCredentials {
  std::string url;
  std::uint16_t port = 0;
  bool ldaps = false;
  bool switch_to_tls = false;
  bool switch_to_tls_skip_verify = false;
  bool unauthenticated_bind = false;
  std::string user_dn;
  std::string password;  // a secret: never logged, never part of an error text
  std::string base_dn;
  // A file of the CAs trusted for the directory's certificate, checked to
  // hold certificates; empty: the system's trusted roots.
  std::string ca_file;
};

// Resolved settings of one integration API address (uploads or the
// connection test).
struct IntegrationAPI {
  std::string uri;
  std::string token;  // a secret: never logged, never part of an error text
  std::string proxy_url;
  // The PEM text of the CAs trusted for the API's certificate; empty: the
  // system's trusted roots.
  std::string trusted_ca_pem;
};

struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::shared_ptr<EVP_PKEY>;

// The Krel RSA public key.
struct KrelCrypto {
  PublicKey pub_key;
};

// The launch schedules, trimmed, in the order of the file.
struct Automation {
  std::vector<std::string> schedules;
};

}  // namespace krel::config
