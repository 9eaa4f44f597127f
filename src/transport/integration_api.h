#pragma once

#include "base/error.h"
#include "config/general.h"
#include "config/records.h"

namespace krel::transport {

// The settings of the upload address, resolved from the section as written:
// the token file, when named, is read by this call.
base::Result<config::IntegrationAPI> UploadAPI(const config::IntegrationSection& section);

// The same for the connection-test address; it shares the token and the
// proxy with the uploads.
base::Result<config::IntegrationAPI> ConnectionTestAPI(const config::IntegrationSection& section);

// The upload address as a run resolved it at its start, and the section it
// came from: every upload takes it as it is, except the token file, which
// it reads again so that a token rotated during a long run serves the
// packages that follow.
struct UploadTarget {
  config::IntegrationSection section;
  base::Result<config::IntegrationAPI> api;
};

// The address of the next upload to `target`: its token file read now.
// Should the file not read, or the target not have resolved, the section is
// resolved again, so that the error names every problem as it always did.
base::Result<config::IntegrationAPI> UploadAPIFor(const UploadTarget& target);

// Both addresses of the integration API, each resolved or the reason it
// could not be. Whoever calls an address reports its error, so that a
// command or run fails at the step that needs the address, as it always did.
struct IntegrationEndpoints {
  UploadTarget upload;
  base::Result<config::IntegrationAPI> connection_test;
};

// Both addresses of `section` resolved now, token file included.
IntegrationEndpoints ResolveIntegrationEndpoints(const config::IntegrationSection& section);

}  // namespace krel::transport
