#include "provider/ldap_from_config.h"

#include <utility>

#include "logger/parameterized.h"
#include "provider/limits_from_env.h"

namespace krel::provider {

base::Result<LDAPProvider> LDAPProviderFromConfig(const config::General& g) {
  const logger::Parameterized log("LDAPProvider");
  auto credential = g.ResolveLDAPCredentials();
  if (!credential) {
    log.Named("New.GetLDAPCredentials").Error(credential.error().Message());
    return base::Fail(credential.error());
  }
  auto limits = DirectoryLimitsFromEnv();
  if (!limits) {
    log.Named("New.DirectoryLimits").Error(limits.error().Message());
    return base::Fail(limits.error());
  }
  LDAPProvider provider(std::move(*credential));
  provider.SetLimits(*limits);
  return provider;
}

}  // namespace krel::provider
