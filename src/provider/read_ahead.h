#pragma once

#include <ldap.h>

namespace krel::provider {

// Puts libldap's read-ahead buffer under a plain connection's messages, so
// that a read takes whatever the socket holds instead of two system calls
// per message (its length, then its body): a few thousand reads for 100,000
// entries instead of 200,000. Connections under TLS or a SASL security layer
// are left as they are: those layers buffer what they decrypt themselves.
// The socket must be non-blocking, so that a message only partly arrived is
// kept and reported as not complete yet instead of waited for in libldap.
// The buffer holds about a page of `page_size` entries (see
// ReadAheadBytes): when the next page was asked for early, its answer waits
// whole in the socket, and one read takes it. True when the buffer is in
// place.
bool UseReadAhead(LDAP* ld, int page_size);

// The read-ahead buffer for pages of `page_size` entries: 1 KiB an entry,
// at least libldap's own 16 KiB and at most 1 MiB.
int ReadAheadBytes(int page_size);

}  // namespace krel::provider
