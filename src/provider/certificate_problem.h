#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "provider/trusted_roots.h"

namespace krel::provider {

// True when a failed handshake's error is the TLS layer refusing the
// server's certificate, rather than a broken or silent connection.
bool IsCertificateRefusal(std::string_view error_text);

struct CertificateProblem {
  // Why the certificate does not pass, in the words an operator acts on:
  // expired, not yet valid, self-signed, issued by an unknown CA, or made out
  // for another name; then its subject and validity dates. Empty when it
  // passes here (the TLS layer then refused it for a reason of its own).
  std::string text;
  // Made out for another name: the names it carries (DNS names and
  // addresses of its subject alternative names, else its common name), for
  // the operator to pick one for the host. Empty otherwise.
  std::vector<std::string> names;
  bool wrong_name = false;
};

// What is wrong with the certificate (DER) for `host` against `roots`.
CertificateProblem DescribeCertificateProblem(std::string_view der, const TrustedRoots& roots,
                                              const std::string& host);

}  // namespace krel::provider
