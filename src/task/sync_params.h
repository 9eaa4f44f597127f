#pragma once

#include <string>

#include "action/get_users.h"
#include "config/general.h"

namespace krel::task {

// The extraction options of a synchronisation, by hand or on schedule: every
// user, encrypted, filtered as the params section says. The future runs are
// the caller's to add.
action::GetUsersParams syncParams(const config::General& cfg, std::string cause);

}  // namespace krel::task
