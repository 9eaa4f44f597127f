#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"  // IntegrationSection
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
  // settings, token included, are resolved from the section anew for every
  // call.
  base::Result<UploadResult> SendWithResponse(std::int64_t number, std::string_view bytes) const;
  // SendWithResponse without the reply: the shape of a package handler.
  base::Error Send(std::int64_t number, std::string_view bytes) const;
  // Asks the connection-test address whether the API takes our token.
  base::Error Test() const;

 private:
  friend Transport New(base::ContextPtr ctx, config::IntegrationSection settings);
  Transport(base::ContextPtr ctx, config::IntegrationSection settings);

  base::ContextPtr ctx_;  // every request is made under it
  // As written in the file: resolving it at every call reads a replaced
  // token file again.
  config::IntegrationSection settings_;
  logger::Parameterized log_;
};

// A client of the integration API that the configuration's `integration`
// section describes.
Transport New(base::ContextPtr ctx, config::IntegrationSection settings);

}  // namespace krel::transport
