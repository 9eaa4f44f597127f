#pragma once

#include <optional>
#include <vector>

#include "base/error.h"
#include "config/general.h"
#include "config/integration_api.h"
#include "config/records.h"
#include "entity/ldap_searching.h"

namespace krel::config {

// Whether a run sends what it reads, and so needs the integration API.
enum class RunReach { kReadOnly, kUploads };

// The settings of one run, resolved once at its start: the sections checked
// and the secrets read from their files (the directory password, the API
// token, the platform's public key) under the limits of loadFileContent.
// The value is handed down as it is and nothing below reads a file or parses
// the configuration again, so a run sees one configuration from its first
// step to its last; the next run resolves afresh, which is how a replaced
// password file takes effect. One exception, kept on purpose: every upload
// reads the token file again (IntegrationEndpoints), so that a token rotated
// while a long run uploads serves the packages after it.
//
// A part that cannot be resolved holds its error rather than failing the
// whole value: the step that needs the part reports it, under the step name
// it always had, so a run still fails where and as it did.
struct RunSettings {
  // The file as parsed: params, safeguard, metrics and schedules.
  General file;
  base::Result<std::vector<entity::LDAPSearching>> searches;
  // Directory address, bind and TLS; new ways to bind extend LDAPCredentials.
  base::Result<LDAPCredentials> directory;
  base::Result<KrelCrypto> krel_key;
  // Only for a run that uploads: a read-only run never reads the token.
  std::optional<IntegrationEndpoints> integration;
};

// Resolves every part of `file` that a run of `reach` needs.
RunSettings ResolveRunSettings(General file, RunReach reach);

}  // namespace krel::config
