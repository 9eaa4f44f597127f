#pragma once

#include "base/error.h"
#include "config/general.h"
#include "config/records.h"

namespace krel::config {

// The settings of the upload address, resolved from the section as written:
// the token file, when named, is read at every call.
base::Result<IntegrationAPI> UploadAPI(const IntegrationSection& section);

// The same for the connection-test address; it shares the token and the
// proxy with the uploads.
base::Result<IntegrationAPI> ConnectionTestAPI(const IntegrationSection& section);

}  // namespace krel::config
