#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"

namespace krel::transport {

// Whatever the integration API says about an accepted package. The value has
// no meaning to this program; it is only logged.
using UploadStatus = std::string;

struct UploadResult {
  UploadStatus status;
};

// Decodes the JSON body of a successful reply. The key "status" is matched
// without regard to ASCII letter case (the last match wins), other keys are
// ignored, and the literal null gives an empty result. An empty body, text
// that is not JSON, a JSON value other than an object or null, or a "status"
// that is neither a string nor null is an error. An error quotes at most an
// excerpt of the body.
base::Result<UploadResult> DecodeUploadResult(std::string_view body);

}  // namespace krel::transport

// Written with its field names, as the upload command logs it: {Status:ok}.
template <>
struct fmt::formatter<krel::transport::UploadResult> : fmt::formatter<std::string_view> {
  auto format(const krel::transport::UploadResult& r, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{{Status:{}}}", r.status);
  }
};
