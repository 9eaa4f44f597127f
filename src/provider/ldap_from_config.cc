#include "provider/ldap.h"

namespace krel::provider {

// Kept apart from the rest of the provider: it is the only part that needs
// the configuration record, and callers that already hold resolved
// credentials construct the provider directly.
base::Result<LDAPProvider> LDAPProvider::New(const config::General& g) {
  auto credential = g.GetLDAPCredentials();
  if (!credential) {
    logger::Parameterized("LDAPProvider").Named("New.GetLDAPCredentials").Error(credential.error().Message());
    return base::Fail(credential.error());
  }
  return LDAPProvider(std::move(*credential), g.Params.ProcessingUsersBatchCount);
}

}  // namespace krel::provider
