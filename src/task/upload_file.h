#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "config/flag_store.h"

namespace krel::task {

// The largest file upload-file sends: the largest package a run may make.
inline constexpr std::uint32_t kUploadFileMaxSize = config::kUploadDataMaxSize.max;

// The command upload-file: sends the file named by -file, encrypted but
// otherwise unchanged, to the integration API. Writes nothing to `out`.
base::Error UploadFileCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out);

base::Error UploadFileAt(const base::ContextPtr& ctx, const config::General& cfg, const std::string& path);

// The size the file system reports for the file at `path`.
base::Result<std::uint32_t> checkSizeFile(const std::string& path);

}  // namespace krel::task
