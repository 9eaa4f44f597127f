/*
 * Makes a provider from resolved credentials and the environment's limits, logging and returning
 * the first failure.
 */
#include "provider/ldap_from_config.h"

#include <utility>

#include "logger/parameterized.h"
#include "provider/limits_from_env.h"

namespace krel::provider {

base::Result<LDAPProvider> LDAPProviderFrom(const base::Result<config::LDAPCredentials>& credentials) {
  const logger::Parameterized log("LDAPProvider");
  if (!credentials) {
    log.Named("New.GetLDAPCredentials").Error(credentials.error().Message());
    return base::Fail(credentials.error());
  }
  // Read only once the credentials are known to be good, so a credentials error is the one
  // reported when both are wrong.
  auto limits = DirectoryLimitsFromEnv();
  if (!limits) {
    log.Named("New.DirectoryLimits").Error(limits.error().Message());
    return base::Fail(limits.error());
  }
  LDAPProvider provider(*credentials);
  provider.SetLimits(*limits);
  return provider;
}

}  // namespace krel::provider
