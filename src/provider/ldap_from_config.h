#pragma once

#include "base/error.h"
#include "config/records.h"
#include "provider/ldap.h"

namespace krel::provider {

// The directory reader for the credentials as a run resolved them, or the
// reason they could not be (logged here), with the limits of the
// environment. Kept apart from the provider, which needs resolved
// credentials alone.
base::Result<LDAPProvider> LDAPProviderFrom(const base::Result<config::LDAPCredentials>& credentials);

}  // namespace krel::provider
