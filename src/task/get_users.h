#pragma once

#include <ostream>
#include <string>

#include "action/get_users.h"
#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/flag_store.h"

namespace krel::task {

// The command get-users: reads its flags, then lists the packages of an
// extraction run on `out` or writes them to numbered files.
base::Error GetUsersCommand(const base::ContextPtr& ctx, config::FlagStore& provider, std::ostream& out);

// Lists or writes the packages of an extraction run with `settings`, which
// need no integration API.
base::Error WriteUsers(const base::ContextPtr& ctx, const config::RunSettings& settings,
                       const action::GetUsersParams& params, const std::string& file, std::ostream& out);

}  // namespace krel::task
