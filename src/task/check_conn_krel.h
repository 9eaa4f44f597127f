#pragma once

#include <ostream>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"

namespace krel::task {

// The command check-connect-krel: asks the integration API's connection-test
// address whether it accepts our token.
base::Error CheckConnKrel(const base::ContextPtr& ctx, const config::General& cfg, std::ostream& out);

}  // namespace krel::task
