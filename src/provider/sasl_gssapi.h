#pragma once

#include <optional>
#include <string>

#include "base/error.h"

typedef struct ldap LDAP;

namespace krel::provider {

// The SASL settings of a GSSAPI bind on `ld`. Over TLS: no security layer of
// its own (Active Directory refuses one inside TLS) and the TLS channel
// binding (tls-endpoint), which a domain that enforces channel binding asks
// for. Without TLS: integrity and confidentiality (at least 56 bits), which
// a domain that enforces LDAP signing asks for. The service name is built
// from the host of the URL as it is, never from a reverse look-up of the
// address.
base::Error ConfigureGSSAPI(LDAP* ld, bool tls);

// Answers the SASL library's questions (the authorization identity) with
// their defaults: a GSSAPI bind takes everything from the ticket.
int AnswerSASLDefaults(LDAP* ld, unsigned flags, void* defaults, void* interactions);

// Points this thread's GSSAPI at a credential cache for as long as it
// lives, then back at the one before; other threads are not affected.
class GSSCredentialCacheScope {
 public:
  explicit GSSCredentialCacheScope(const std::string& name);
  ~GSSCredentialCacheScope();
  GSSCredentialCacheScope(const GSSCredentialCacheScope&) = delete;
  GSSCredentialCacheScope& operator=(const GSSCredentialCacheScope&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace krel::provider
