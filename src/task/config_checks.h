#pragma once

#include <string>
#include <vector>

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

// With ldap.bind: gssapi, the keytab must hold a key for the principal.
// (That the file is there and private is GetLDAPCredentials' check.)
base::Error KeytabProblems(const config::General& cfg);

// With ldap.bind: gssapi, a way to find the realm's KDCs: a Kerberos
// configuration that names them, the realm's SRV records (srv_domain), or
// the directory's hosts; and a realm, from the principal or the Kerberos
// configuration's default_realm.
base::Error KDCProblems(const config::General& cfg);

// The keys a gssapi bind leaves unused (user_dn, password, password_file,
// unauthenticated_bind) that the file sets nonetheless.
std::vector<std::string> KeysUnusedByGSSAPI(const config::General& cfg);

}  // namespace krel::task
