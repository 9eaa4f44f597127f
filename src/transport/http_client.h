#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "transport/exchange_limits.h"

namespace krel::transport {

struct Header {
  std::string name;
  std::string value;
};

// The one file part of a multipart/form-data body: form-data named `field`
// with the file name `file_name`, of type application/octet-stream.
struct FormFile {
  std::string field;
  std::string file_name;
  // Not copied until the request is performed: the caller keeps the bytes.
  std::string_view content;
};

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Set: the POST body is this form instead of `body`. libcurl writes it
  // with a fresh random boundary and the request's Content-Type header.
  std::optional<FormFile> form;
  // A reply of 300 or more ends the request once the start of its body is
  // in (what an error quotes of it), or kErrorBodyWait after its headers:
  // the rest of its body is never read.
  bool skip_error_body = false;
  // Unset: the body of a reply below 300 is read to its end and dropped, for
  // a caller to whom only the status and a whole reply matter.
  bool keep_body = true;
  // What ends the exchange when the peer does not.
  Limits limits;
  // Cancelling it aborts the request at once, whatever stage it is in.
  base::ContextPtr ctx;
};

// A request for `url` under `ctx`; fails when the URL cannot be parsed or is
// neither http nor https.
base::Result<Request> BuildRequest(base::ContextPtr ctx, std::string method, std::string url,
                                 std::string body = {});

struct Response {
  long status = 0;
  // The body of a reply below 300 when the request keeps it; larger
  // statuses carry no meaning in their body, so it is not kept.
  std::string body;
  // Set when the status line and headers came but the body could not be
  // read whole (the connection broke, the context ended, a limit of the
  // request was passed); `body` is then empty.
  base::Error body_err;
  // Of a reply of 300 or more: the first kErrorBodyKeep bytes of its body,
  // for an error to quote, and whether there was more.
  std::string error_body;
  bool error_body_cut = false;
};

// What is kept of the body of a reply of 300 or more.
inline constexpr std::size_t kErrorBodyKeep = 256;
// How long a request that skips error bodies waits for the start of one
// after the headers; a server that sends the headers and then nothing does
// not hold the request.
inline constexpr std::chrono::seconds kErrorBodyWait{2};

// Performs requests. TLS peers are verified against the system's trusted
// roots (SSL_CERT_FILE and SSL_CERT_DIR replace them, as for other OpenSSL
// programs); redirects are not followed, so the token goes nowhere but the
// configured address and a 3xx answer is reported as it is.
class HTTPClient {
 public:
  // An error means no reply arrived: the name did not resolve, the connection
  // or the TLS handshake failed, the context ended or a limit of the request
  // was passed before the headers were in.
  base::Result<Response> Perform(const Request& req) const;

 private:
  friend base::Result<HTTPClient> makeHTTPClient(const std::string& proxy_url, const std::string& trusted_ca_pem);
  // Set: every request goes through it, whatever its scheme or host, and the
  // proxy environment variables are ignored. Unset: the environment decides
  // as ProxyFromEnvironment reads it (HTTPS_PROXY, HTTP_PROXY and NO_PROXY,
  // never ALL_PROXY); libcurl never reads the environment itself.
  std::optional<std::string> proxy_;
  // Set: the only CAs trusted for the server's certificate (PEM), in place
  // of the system's roots. The proxy's own certificate, if any, is still
  // checked against the system's.
  std::string trusted_ca_pem_;
};

// A client for one request. An empty `proxy_url` leaves the proxy to the
// environment; any other value must parse as a proxy URL. A non-empty
// `trusted_ca_pem` replaces the trusted roots for the server.
base::Result<HTTPClient> makeHTTPClient(const std::string& proxy_url, const std::string& trusted_ca_pem = {});

}  // namespace krel::transport
