#pragma once

#include <ostream>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/flag_store.h"
#include "sync/plan.h"

namespace krel::task {

// The command get-users: reads its flags, then lists the packages of an
// extraction run on `out` or writes them to numbered files.
base::Error GetUsersCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out);

// Lists or writes the packages of an extraction run of `cfg` as `choices`
// say; it needs no integration API.
base::Error WriteUsers(const base::ContextPtr& ctx, const config::General& cfg, const sync::PlanChoices& choices,
                       const std::string& file, std::ostream& out);

}  // namespace krel::task
