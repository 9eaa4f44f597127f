#include "config/run_settings.h"

#include <utility>

namespace krel::config {

RunSettings ResolveRunSettings(General file, RunReach reach) {
  RunSettings settings;
  settings.searches = file.ResolveLDAPSearches();
  settings.directory = file.ResolveLDAPCredentials();
  // Decoded by the first package sealed: a read that writes plain dumps
  // never starts OpenSSL's decoders.
  settings.krel_key = file.ResolveKrelPubKey(KeyDecoding::kOnFirstUse);
  if (reach == RunReach::kUploads) settings.integration = ResolveIntegrationEndpoints(file.integration);
  settings.file = std::move(file);
  return settings;
}

}  // namespace krel::config
