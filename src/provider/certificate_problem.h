#pragma once

#include <string>
#include <string_view>

#include "provider/trusted_roots.h"

namespace krel::provider {

// True when a failed handshake's error is the TLS layer refusing the
// server's certificate, rather than a broken or silent connection.
bool IsCertificateRefusal(std::string_view error_text);

// Why the certificate (DER) does not pass for `host` against `roots`, in
// the words an operator acts on: expired, not yet valid, self-signed, issued
// by an unknown CA, or made out for another name; then its subject and
// validity dates. Empty when it passes here (the TLS layer then refused it
// for a reason of its own).
std::string DescribeCertificateProblem(std::string_view der, const TrustedRoots& roots, const std::string& host);

}  // namespace krel::provider
