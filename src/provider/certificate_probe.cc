#include <fmt/format.h>
#include <fmt/ranges.h>

#include "provider/certificate_problem.h"
#include "provider/connector.h"

namespace krel::provider {
namespace {

// What the operator can change: the trusted CA, said whether or not the
// certificate itself could be looked at; or, for a certificate made out for
// other names, the name the connector asks for, which no CA changes.
constexpr const char* kRefused = "ldap: the directory's certificate was refused";
constexpr const char* kCAFileHint = "`ldap.ca_file` names the CA to trust for it";

std::string WhatToChange(const CertificateProblem& problem) {
  if (!problem.wrong_name) return kCAFileHint;
  return fmt::format("set `ldap.url` (or the server's entry in `ldap.hosts`) to a name the certificate carries "
                     "({}), not `ldap.ca_file`",
                     problem.names.empty() ? "it names none" : fmt::format("{}", fmt::join(problem.names, ", ")));
}

}  // namespace

base::Error Connector::explainCertificateRefusal(const base::ContextPtr& ctx, const std::string& url,
                                                    const std::string& host, const net::HostResolver& resolve,
                                                    const base::Error& err) const {
  if (!IsCertificateRefusal(err.Message()) || (ctx && ctx->Done())) return err;
  // The refused handshake left nothing to look at, so a second connection
  // takes the certificate without judging it. It sends no credentials and
  // is closed at once; it costs one connection, and only on this failure.
  CertificateProblem problem;
  if (auto look = Connection::Dial(ctx, url, limits_, credential_.ca_file, false, resolve)) {
    const bool encrypted = !credential_.switch_to_tls || !(*look)->StartTLS(ctx, true);
    std::optional<std::string> der = encrypted ? (*look)->PeerCertificate() : std::nullopt;
    if (der) problem = DescribeCertificateProblem(*der, TrustedRootsFor(credential_.ca_file), host);
  }
  if (problem.text.empty()) return base::Error::Wrap(fmt::format("{} ({}): {}", kRefused, kCAFileHint, err), err);
  return base::Error::Wrap(fmt::format("{}: {}; {}: {}", kRefused, problem.text, WhatToChange(problem), err), err);
}

}  // namespace krel::provider
