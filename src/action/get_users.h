#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/run_settings.h"
#include "core/converter.h"
#include "metrics/run_tally.h"
#include "core/processor.h"
#include "entity/ldap_searching.h"
#include "provider/directory_reader.h"
#include "provider/records.h"
#include "util/time_format.h"

namespace krel::action {

// The caller's options of one extraction run; the action only reads them.
struct GetUsersParams {
  std::int64_t limit = 0;  // below 1: no limit
  bool encrypt = false;
  std::string valid;   // "yes", "no" or anything else for no filter
  std::string domain;  // "allow", "deny" or anything else for no filter
  std::string cause;
  std::vector<util::ZonedTime> future_schedules;
  // The deletion safeguard's view of the run, when it is on.
  core::SnapshotHooks snapshot;
  // Filled in as the run goes, when given (a fresh one); the caller keeps it
  // past the run.
  metrics::RunTally* tally = nullptr;
  // Told of every change of the tally, when given.
  metrics::TallyListener on_tally;
};

using PackageHandler = core::PackageHandler;

// Reads the directory, converts and filters the users, batches them and hands
// every package (encrypted when asked) to `handler`, in order. A failure
// before the end hands nothing on: a partial directory is never a package.
// Sets up the run from `settings` (searches, converters, encryptor,
// processor, directory reader) and leaves the rest to GetUsersFrom.
base::Error GetUsers(const base::ContextPtr& ctx, const config::RunSettings& settings, const GetUsersParams& params,
                     const PackageHandler& handler);

// The run proper, once set up: reads `reader` to its end or to the limit,
// turns every pack into users with the converter filed under the pack's
// index, filters them, batches the kept ones into `processor` and hands the
// packages to `handler`. The reader is let go before the first package goes
// out. A pack carrying an error, or one whose index has no converter, ends
// the run with nothing handed on.
base::Error GetUsersFrom(std::unique_ptr<provider::DirectoryReader> reader,
                         const std::map<int, core::Converter>& converters, core::Processor& processor,
                         const GetUsersParams& params, const PackageHandler& handler);

// One converter per definition, filed under its index, and the searches in
// definition order. Strips one leading "@" from every domain, in place.
std::pair<std::vector<provider::SearchParams>, std::map<int, core::Converter>> prepare(
    std::vector<entity::LDAPSearching>& searches);

}  // namespace krel::action
