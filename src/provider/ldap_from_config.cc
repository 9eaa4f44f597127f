#include "provider/ldap_from_config.h"

#include <utility>

#include "logger/parameterized.h"

namespace krel::provider {

base::Result<LDAPProvider> LDAPProviderFromConfig(const config::General& g) {
  auto credential = g.GetLDAPCredentials();
  if (!credential) {
    logger::Parameterized("LDAPProvider").Named("New.GetLDAPCredentials").Error(credential.error().Message());
    return base::Fail(credential.error());
  }
  return LDAPProvider(std::move(*credential));
}

}  // namespace krel::provider
