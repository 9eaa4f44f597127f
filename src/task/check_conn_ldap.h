#pragma once

#include <cstdint>
#include <ostream>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/flag_store.h"

namespace krel::task {

// The command check-connect-ldap: tries every directory server, binds, and
// logs the first -limit entries (default 5) under the configured base DN.
base::Error CheckConnectLDAPCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out);

// Tries every directory server of the configuration, one log line each,
// and logs the first `limit` entries found below its base DN on the first
// that works.
base::Error CheckDirectoryConnection(const base::ContextPtr& ctx, const config::General& cfg, std::uint32_t limit, std::ostream& out);

}  // namespace krel::task
