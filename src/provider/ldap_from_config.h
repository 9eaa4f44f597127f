#pragma once

#include "base/error.h"
#include "config/general.h"
#include "provider/ldap.h"

namespace krel::provider {

// The directory reader for the credentials of the configuration. Kept apart
// from the provider, which needs resolved credentials alone.
base::Result<LDAPProvider> LDAPProviderFromConfig(const config::General& g);

}  // namespace krel::provider
