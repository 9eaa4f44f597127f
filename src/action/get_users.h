#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "core/converter.h"
#include "metrics/run_tally.h"
#include "core/processor.h"
#include "entity/ldap_searching.h"
#include "provider/records.h"
#include "util/time_format.h"

namespace krel::action {

// The caller's options of one extraction run; the action only reads them.
struct GetUsersParams {
  std::int64_t Limit = 0;  // below 1: no limit
  bool Encrypt = false;
  std::string Valid;   // "yes", "no" or anything else for no filter
  std::string Domain;  // "allow", "deny" or anything else for no filter
  std::string Cause;
  std::vector<util::ZonedTime> FutureSchedules;
  // The deletion safeguard's view of the run, when it is on.
  core::SnapshotHooks Snapshot;
  // Filled in as the run goes, when given (a fresh one); the caller keeps it
  // past the run.
  metrics::RunTally* Tally = nullptr;
  // Told of every change of the tally, when given.
  metrics::TallyListener OnTally;
};

using PackageHandler = core::PackageHandler;

// Reads the directory, converts and filters the users, batches them and hands
// every package (encrypted when asked) to `handler`, in order. A failure
// before the end hands nothing on: a partial directory is never a package.
base::Error GetUsers(const base::ContextPtr& ctx, const config::General& cfg, const GetUsersParams& params,
                     const PackageHandler& handler);

// One converter per definition, filed under its index, and the searches in
// definition order. Strips one leading "@" from every domain, in place.
std::pair<std::vector<provider::SearchParams>, std::map<int, core::Converter>> prepare(
    std::vector<entity::LDAPSearching>& searches);

}  // namespace krel::action
