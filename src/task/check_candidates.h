#pragma once

#include <memory>

#include "base/context.h"
#include "base/error.h"
#include "logger/parameterized.h"
#include "provider/ldap.h"

namespace krel::task {

// Tries every candidate server of `provider` in order, under `ctx`, and logs
// one line for each: its address, how connect, TLS and bind went, and the
// time taken; at info level when it works, at error level when not. Returns
// the first that works, still connected. Once a server has refused the
// credentials, the others are not asked to bind: every refused bind counts
// towards locking the account out. Fails when none works, with the one
// server's own error, or with every server's reason. Each server is tried
// by the provider's connector; only this loop is the command's own.
base::Result<std::unique_ptr<provider::Connection>> CheckEveryCandidate(const base::ContextPtr& ctx,
                                                                        const provider::LDAPProvider& provider,
                                                                        const logger::Parameterized& log);

}  // namespace krel::task
