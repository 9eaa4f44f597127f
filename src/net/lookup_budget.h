#pragma once

#include <chrono>

#include "base/error.h"
#include "net/socket_wait.h"

namespace krel::net {

// The look-ups of the candidates' addresses used up their time in all. Such
// an error wraps this value; the next candidate would need a look-up too,
// so none is tried after it.
const base::Error& ErrAddressLookupsSpent();

// `resolve` with one time limit for all of its look-ups together, besides
// each one's own: a look-up gets what is left of `total` and fails with
// ErrAddressLookupsSpent once nothing is. Only the time spent resolving
// counts, not connections made in between. IP addresses need no look-up and
// always pass. Copies share the time left.
HostResolver WithinLookupBudget(HostResolver resolve, std::chrono::milliseconds total);

}  // namespace krel::net
