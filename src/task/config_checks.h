#pragma once

#include "base/error.h"
#include "config/general.h"

namespace krel::task {

// Checks of check-config beyond the accessors: what reads well but fails
// later. Each error lists every problem of its kind, naming the key.

// Every search filter of ldap_searching, as libldap would encode it.
base::Error SearchFilterProblems(const config::General& cfg);

// ldap.url and the hosts of the integration URIs (and of the proxy).
base::Error HostProblems(const config::General& cfg);

// log_file must be creatable in an existing directory; the metrics text
// file's directory is made when missing, so only something other than a
// directory in its way is a problem.
base::Error FileProblems(const config::General& cfg);

}  // namespace krel::task
