#include "provider/server_failure.h"

#include "provider/certificate_problem.h"

namespace krel::provider {

const base::Error& ErrServerUnusable() {
  static const base::Error err = base::Error::New("ldap: the server cannot serve now");
  return err;
}

bool TryNextServer(const base::Error& err) {
  // A refused certificate is a failed handshake too, but it is the same
  // certificate authority's on every controller.
  return err.Is(ErrServerUnusable()) && !IsCertificateRefusal(err.Message());
}

base::Error NoUsableServer(const std::string& reasons, const base::Error& last) {
  return base::Error::Wrap("ldap: no directory server could be used: " + reasons, last);
}

}  // namespace krel::provider
