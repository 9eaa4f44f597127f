#pragma once

#include "base/error.h"
#include "logger/parameterized.h"
#include "transport/http_client.h"
#include "transport/upload_result.h"

namespace krel::transport {

// Maps a status of 300 or more to its process-wide error and logs its line
// under `log` (a 401 under `unauthorized_log`); below 300 gives no error.
base::Error statusError(long status, const logger::Parameterized& log,
                        const logger::Parameterized& unauthorized_log);

// The outcome of an upload's reply: the status table for 300 and more,
// otherwise the decoded body. Failures are logged under `log`.
base::Result<UploadResult> processResponse(const logger::Parameterized& log, const Response& resp);

}  // namespace krel::transport
