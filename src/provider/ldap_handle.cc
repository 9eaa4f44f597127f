/*
 * Keeps the libldap call behind UnbindHandle out of the header.
 */
#include "provider/ldap_handle.h"

#include <ldap.h>

namespace krel::provider {

void UnbindHandle(LDAP* ld) { ldap_unbind_ext(ld, nullptr, nullptr); }

}  // namespace krel::provider
