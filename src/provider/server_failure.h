#pragma once

#include <string>

#include "base/error.h"

namespace krel::provider {

// What a directory server's own state makes fail, where another domain
// controller of the same directory may well serve: a connection refused,
// timed out, cut or lost, a failed TLS handshake, no answer within a limit,
// or a server that says it is busy (51) or unavailable (52). Errors of this
// kind wrap this value.
const base::Error& ErrServerUnusable();

// True when the next server is worth a try after `err`. Never for what
// would fail the same way on every server, such as refused credentials (49;
// repeating them locks the account out) or an untrusted certificate, nor for
// a run that was stopped.
bool TryNextServer(const base::Error& err);

// The error of a run whose every server failed: each one's address and
// reason, as "a:389: reason; b:389: reason", kept in one text; `last` is the
// last server's error, which it wraps.
base::Error NoUsableServer(const std::string& reasons, const base::Error& last);

}  // namespace krel::provider
