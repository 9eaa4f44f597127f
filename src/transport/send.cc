#include <string>

#include "transport/http_client.h"
#include "transport/response.h"
#include "transport/transport.h"

namespace krel::transport {
namespace {

constexpr const char* kFormField = "data";

}  // namespace

base::Result<UploadResult> Transport::SendWithResponse(std::int64_t number, std::string_view bytes) const {
  const logger::Parameterized log = log_.Named("Send");

  // As the run resolved it, with the token file read again for every
  // package: a token rotated while a long run uploads serves the packages
  // after it.
  const base::Result<config::IntegrationAPI> api = UploadAPIFor(endpoints_.upload);
  if (!api) {
    log.Named("GetIntegrationAPI").Error("get integration api data: {}", api.error());
    return base::Fail(api.error());
  }

  auto req = BuildRequest(ctx_, "POST", api->uri);
  if (!req) {
    log.Named("http.NewRequest").Error(req.error().Message());
    return base::Fail(req.error());
  }
  // The package as the form's one file part, named after its number.
  req->form = FormFile{kFormField, std::to_string(number), bytes};
  req->headers = {{"X-Client-Access-Token", api->token}};
  req->skip_error_body = true;

  auto client = makeHTTPClient(api->proxy_url, api->trusted_ca_pem);
  if (!client) {
    log.Error("making an http client: {}", client.error());
    return base::Fail(client.error());
  }

  auto resp = client->Perform(*req);
  if (!resp) {
    log.Error("making an http request: {}", resp.error());
    return base::Fail(resp.error());
  }
  return processResponse(log, *resp);
}

base::Error Transport::Send(std::int64_t number, std::string_view bytes) const {
  auto result = SendWithResponse(number, bytes);
  // A default-constructed error means success; the decoded reply is dropped.
  return result ? base::Error() : result.error();
}

}  // namespace krel::transport
