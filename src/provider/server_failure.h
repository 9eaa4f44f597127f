#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// Texts that list servers name this many; a domain may have hundreds.
inline constexpr std::size_t kServersNamed = 10;

// The first kServersNamed of `items` joined with `separator`, then "and N
// more" for the rest: "a:389, b:389, and 3 more".
std::string ServerListText(const std::vector<std::string>& items, std::string_view separator);

// The error of a run whose every server failed: each one's address and
// reason, as "a:389: reason; b:389: reason" (`reasons`), the first ten and
// the last of them; `not_tried` servers after the last were not tried at
// all. It wraps `last`, the last server's error.
base::Error NoUsableServer(const std::vector<std::string>& reasons, std::size_t not_tried, const base::Error& last);

}  // namespace krel::provider
