#pragma once

#include <string_view>

#include "base/error.h"
#include "config/general.h"
#include "transport/upload_result.h"

namespace krel::action {

// Encrypts `bytes` for the Krel platform and uploads them as one package
// with the file name "0": how a single file, rather than a run's numbered
// packages, reaches the integration API.
base::Result<transport::UploadResult> Upload(const base::ContextPtr& ctx, const config::General& cfg,
                                             std::string_view bytes);

}  // namespace krel::action
