#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "provider/ldap.h"

namespace krel::testing {

// What a read through a provider delivered, pack by pack.
struct ScanOutcome {
  base::Error err;  // of the scan, or of the pack that ended it
  int restarts = 0;
  // The DNs read since the last restart (all of them without one), in order.
  std::vector<std::string> dns_after_last_restart;
  std::vector<std::string> servers;  // who served, in order
  int failovers = 0;
};

// Reads every pack of a scan of `list` through `provider` under `ctx`.
ScanOutcome ReadScan(const provider::LDAPProvider& provider, const std::vector<provider::SearchParams>& list,
                     const base::ContextPtr& ctx = base::Background());

}  // namespace krel::testing
