#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "logger/parameterized.h"
#include "transport/upload_result.h"

namespace krel::transport {

// The client of the Krel integration API: uploads packages and tests the
// connection. It holds no connection or other state between calls, so one
// record may serve any number of calls at the same time.
class Transport {
 public:
  // Uploads one package as the multipart file named after `number` ("1" for
  // the first package of a run, "0" for a single uploaded file). The API
  // settings, token included, are resolved anew for every call.
  base::Result<UploadResult> SendWithResponse(std::int64_t number, std::string_view bytes) const;
  // SendWithResponse without the reply: the shape of a package handler.
  base::Error Send(std::int64_t number, std::string_view bytes) const;
  // Asks the connection-test address whether the API takes our token.
  base::Error Test() const;

 private:
  friend Transport New(base::ContextPtr ctx, config::General cfg);
  Transport(base::ContextPtr ctx, config::General cfg);

  base::ContextPtr ctx_;  // every request is made under it
  config::General cfg_;
  logger::Parameterized log_;
};

Transport New(base::ContextPtr ctx, config::General cfg);

}  // namespace krel::transport
