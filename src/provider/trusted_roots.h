#pragma once

#include <string>

namespace krel::provider {

// Where the CAs trusted for a directory's certificate come from.
struct TrustedRoots {
  std::string file;
  std::string dir;  // empty: none
};

// The file of `ca_file` alone when it names one; otherwise the roots as
// OpenSSL would find them: the file named by SSL_CERT_FILE or OpenSSL's
// default bundle, and a directory only when SSL_CERT_DIR names one (libldap's
// GnuTLS back end would otherwise parse every file of the system directory on
// each connection, and the default bundle already holds the same roots).
TrustedRoots TrustedRootsFor(const std::string& ca_file);

}  // namespace krel::provider
