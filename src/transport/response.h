#pragma once

#include "base/error.h"
#include "logger/parameterized.h"
#include "transport/http_client.h"
#include "transport/upload_result.h"

namespace krel::transport {

// Maps the status of `resp`, when 300 or more, to its process-wide error and
// logs its line under `log` (a 401 under `unauthorized_log`); below 300
// gives no error. The error is explained with the status and what the reply
// began with.
base::Error statusError(const Response& resp, const logger::Parameterized& log,
                        const logger::Parameterized& unauthorized_log);

// The outcome of an upload's reply: the status table for 300 and more,
// otherwise the decoded body. Failures are logged under `log`.
base::Result<UploadResult> processResponse(const logger::Parameterized& log, const Response& resp);

}  // namespace krel::transport
