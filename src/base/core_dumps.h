#pragma once

#include "base/error.h"

namespace krel::base {

// Keeps the process out of core dumps (and from being traced by users
// without CAP_SYS_PTRACE): its memory holds the directory password, the API
// token and the package keys. Called first thing at start.
base::Error ForbidCoreDumps();

}  // namespace krel::base
