#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/general.h"
#include "config/flag_store.h"

namespace krel::cmd {

// One row of the dispatch table. A command either loads its configuration
// itself through the flag store (or needs none), or is handed the record the
// dispatcher loaded.
struct Command {
  using WithProvider = std::function<base::Error(const base::ContextPtr&, config::FlagStore&, std::ostream&)>;
  using WithRecord =
      std::function<base::Error(const base::ContextPtr&, const config::General&, std::ostream&)>;

  std::string_view name;
  WithProvider run;              // set for commands that need no record from the dispatcher
  WithRecord run_with_record;    // set for commands given the dispatcher's record
};

// The commands in dispatch order; a row without a function is not available.
const std::vector<Command>& Commands();

// Runs one command; its error is the result.
// `ctx` is the process's root context: it ends on the first stop signal.
base::Error execute(const std::string& command, const base::ContextPtr& ctx, config::FlagStore& flags,
                    std::ostream& out);

}  // namespace krel::cmd
