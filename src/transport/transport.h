#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"  // IntegrationSection
#include "transport/integration_api.h"
#include "logger/parameterized.h"
#include "transport/upload_result.h"

namespace krel::transport {

// The client of the Krel integration API: uploads packages and tests the
// connection. It holds no connection or other state between calls, so one
// record may serve any number of calls at the same time.
class Transport {
 public:
  // Every request is made under `ctx`, to the addresses of `endpoints` as
  // they were resolved when the run or command began; every upload reads
  // the token file again, so that a token file replaced during a run serves
  // the next package. An address that could not be resolved fails the call
  // that needs it.
  Transport(base::ContextPtr ctx, transport::IntegrationEndpoints endpoints);

  // Uploads one package as the multipart file named after `number` ("1" for
  // the first package of a run, "0" for a single uploaded file).
  base::Result<UploadResult> SendWithResponse(std::int64_t number, std::string_view bytes) const;
  // SendWithResponse without the reply: the shape of a package handler.
  base::Error Send(std::int64_t number, std::string_view bytes) const;
  // Asks the connection-test address whether the API takes our token.
  base::Error TestConnection() const;

 private:
  base::ContextPtr ctx_;
  transport::IntegrationEndpoints endpoints_;
  logger::Parameterized log_;
};

// A client of the addresses that the configuration's `integration` section
// describes, resolved now.
Transport ForSection(base::ContextPtr ctx, const config::IntegrationSection& section);

}  // namespace krel::transport
