/*
 * Sends one GET with the access token to the connection-test endpoint and reduces the outcome to a
 * single error. Endpoint, request, client and reply are obtained in that order, and the first
 * failure is logged and returned.
 */
#include "transport/http_client.h"
#include "transport/response.h"
#include "transport/transport.h"

namespace krel::transport {

base::Error Transport::TestConnection() const {
  const logger::Parameterized log = log_.Named("CheckConnect");

  const base::Result<config::IntegrationAPI>& api = endpoints_.connection_test;
  if (!api) {
    log.Named("GetTestConnIntegrationAPI").Error("get integration api data: {}", api.error());
    return api.error();
  }

  auto req = BuildRequest(ctx_, "GET", api->uri);
  if (!req) {
    log.Named("http.NewRequest").Error(req.error().Message());
    return req.error();
  }
  req->headers = {{"X-Client-Access-Token", api->token}};
  // The body means nothing here; only whether it could be read matters.
  req->keep_body = false;

  auto client = makeHTTPClient(api->proxy_url, api->trusted_ca_pem);
  if (!client) {
    log.Error("making an http client: {}", client.error());
    return client.error();
  }

  auto resp = client->Perform(*req);
  if (!resp) {
    log.Error("send request: {}", resp.error());
    return resp.error();
  }
  // Perform still returns a Response when the headers came but the body broke off, so even a reply
  // with status 200 can fail here.
  if (resp->body_err) {
    log.Named("ReadFrom").Error("read response body: {}", resp->body_err);
    return resp->body_err;
  }
  return statusError(*resp, log, log);
}

}  // namespace krel::transport
