#pragma once

#include <memory>

#include "util/call_free.h"

typedef struct ldap LDAP;

namespace krel::provider {

// Sends the unbind request (when connected) and releases the handle.
void UnbindHandle(LDAP* ld);

// The owner of a libldap handle, for headers that keep one without
// including libldap's.
using LdapPtr = std::unique_ptr<LDAP, util::CallFree<UnbindHandle>>;

}  // namespace krel::provider
