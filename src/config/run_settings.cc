/*
 * Resolves the parts of a run's configuration up front; the parsed file moves into the result
 * last, because the resolving calls still read it.
 */
#include "config/run_settings.h"

#include <utility>

namespace krel::config {

RunSettings ResolveRunSettings(General file, RunReach reach) {
  RunSettings settings;
  settings.searches = file.ResolveLDAPSearches();
  settings.directory = file.ResolveLDAPCredentials();
  settings.krel_key = file.ResolveKrelPubKey();
  if (reach == RunReach::kUploads) settings.integration = ResolveIntegrationEndpoints(file.integration);
  settings.file = std::move(file);
  return settings;
}

}  // namespace krel::config
