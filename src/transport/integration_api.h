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

// Both addresses of the integration API, each resolved or the reason it
// could not be. Whoever calls an address reports its error, so that a
// command or run fails at the step that needs the address, as it always did.
// The uploads keep the section as written: each package resolves its
// address with UploadAPI, so that a token file rotated during a long run
// serves the packages that follow.
struct IntegrationEndpoints {
  config::IntegrationSection upload_section;
  base::Result<config::IntegrationAPI> connection_test;
};

// The connection-test address of `section` resolved now, token file
// included, and the section for the uploads.
IntegrationEndpoints ResolveIntegrationEndpoints(const config::IntegrationSection& section);

}  // namespace krel::transport
