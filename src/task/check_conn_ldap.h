#pragma once

#include <cstdint>
#include <ostream>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/provider.h"

namespace krel::task {

// The command check-connect-ldap: binds to the directory and logs the first
// -limit entries (default 5) under the configured base DN.
base::Error CheckConnectLDAPCommand(const base::ContextPtr& ctx, config::Provider& provider, std::ostream& out);

// Binds with the configuration's credentials and logs the first `limit`
// entries found below its base DN.
base::Error CheckDirectoryConnection(const base::ContextPtr& ctx, const config::General& cfg, std::uint32_t limit, std::ostream& out);

}  // namespace krel::task
