#pragma once

#include "base/error.h"
#include "config/general.h"
#include "config/records.h"

namespace krel::sync {

// The directory's address, bind and TLS settings of the ldap section,
// checked: reads the password file, and the CA file and keytab to check
// them. A run resolves them once, at its start (plan.h).
base::Result<config::LDAPCredentials> ResolveLDAPCredentials(const config::LDAPSection& ldap);

}  // namespace krel::sync
