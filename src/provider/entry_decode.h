#pragma once

#include <ldap.h>

#include "base/error.h"
#include "provider/entry.h"

namespace krel::provider {

// The entry a search result entry message `m` carries. An entry that cannot
// be decoded is an error: a blank or partial user must never pass for a real
// one.
base::Result<Entry> DecodeEntry(LDAP* ld, LDAPMessage* m);

}  // namespace krel::provider
