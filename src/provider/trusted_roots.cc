/*
 * Picks where trusted CAs are read from: a configured file wins outright, otherwise the
 * environment is asked first, and only the file has a default to fall back on.
 */
#include "provider/trusted_roots.h"

#include <openssl/x509.h>

#include <cstdlib>

namespace krel::provider {
namespace {

// Unset and set to nothing both come back empty, so callers test one case.
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

TrustedRoots TrustedRootsFor(const std::string& ca_file) {
  if (!ca_file.empty()) return TrustedRoots{ca_file, {}};
  TrustedRoots roots;
  roots.file = envValue(X509_get_default_cert_file_env());
  if (roots.file.empty()) roots.file = X509_get_default_cert_file();
  roots.dir = envValue(X509_get_default_cert_dir_env());
  // OpenSSL accepts a list; the TLS back end takes one directory.
  if (auto colon = roots.dir.find(':'); colon != std::string::npos) roots.dir.resize(colon);
  return roots;
}

}  // namespace krel::provider
