/*
 * Uploads one package as a single-file form and turns the reply into a result. The form is built
 * in memory, its body is moved into a POST request that carries the token, and processResponse
 * reads the reply. A step that fails is logged and ends the call, so nothing is sent until the
 * form, the address and the client are ready.
 */
#include <string>

#include "transport/http_client.h"
#include "transport/multipart_writer.h"
#include "transport/response.h"
#include "transport/transport.h"

namespace krel::transport {
namespace {

constexpr const char* kFormField = "data";

}  // namespace

base::Result<UploadResult> Transport::SendWithResponse(std::int64_t number, std::string_view bytes) const {
  const logger::Parameterized log = log_.Named("Send");

  auto writer = MultipartWriter::WithRandomBoundary();
  if (!writer) {
    log.Named("multipart.NewWriter").Error(writer.error().Message());
    return base::Fail(writer.error());
  }

  // Read again for every package, token file included: a token rotated while
  // a long run uploads serves the packages after it.
  const base::Result<config::IntegrationAPI> api = config::UploadAPI(endpoints_.upload_section);
  if (!api) {
    log.Named("GetIntegrationAPI").Error("get integration api data: {}", api.error());
    return base::Fail(api.error());
  }

  if (base::Error err = writer->CreateFormFile(kFormField, std::to_string(number))) {
    log.Named("writer.CreateFormFile").Error(err.Message());
    return base::Fail(err);
  }
  if (base::Error err = writer->Write(bytes)) {
    log.Named("fw.Write").Error(err.Message());
    return base::Fail(err);
  }
  if (base::Error err = writer->Close()) {
    log.Named("writer.Close").Error(err.Message());
    return base::Fail(err);
  }

  const std::string content_type = writer->FormDataContentType();
  // TakeBody empties the writer, so it must follow Close; the boundary stays behind in the writer.
  auto req = BuildRequest(ctx_, "POST", api->uri, writer->TakeBody());
  if (!req) {
    log.Named("http.NewRequest").Error(req.error().Message());
    return base::Fail(req.error());
  }
  // The assignment replaces the whole header list, so both headers are set together.
  req->headers = {{"Content-Type", content_type}, {"X-Client-Access-Token", api->token}};
  req->skip_error_body = true;

  auto client = makeHTTPClient(api->proxy_url, api->trusted_ca_pem);
  if (!client) {
    log.Error("making an http client: {}", client.error());
    return base::Fail(client.error());
  }

  // A reply with status 503 is not an error here: it passes on to processResponse, which maps the
  // status.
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
