#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace krel::transport {

// A request has no overall time limit: an upload ends when the reply comes,
// when the connection fails or when its context ends. What these limits bound
// is how long a peer that has gone away can keep a request waiting.
//
// Setting up the connection: TCP, a proxy's CONNECT and the TLS handshake
// together. A healthy server needs a fraction of this.
inline constexpr std::chrono::seconds kConnectTimeout{30};
// Keep-alive probes start after this much silence on an open connection, so a
// server that takes its time to answer is still asked whether it exists ...
inline constexpr std::chrono::seconds kKeepAliveIdle{30};
// ... repeated at this interval ...
inline constexpr std::chrono::seconds kKeepAliveInterval{15};
// ... and a connection whose probes (or data) stay unacknowledged this long is
// closed. A live server that is merely slow acknowledges probes and is waited
// for; a vanished host or a cut line ends the request after about 90 s of
// silence instead of the kernel's default of many minutes.
inline constexpr std::chrono::seconds kUnacknowledgedTimeout{90};
inline constexpr int kKeepAliveProbes = 4;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // A reply of 300 or more ends the request as soon as its headers are in:
  // its body is never read.
  bool skip_error_body = false;
  // Cancelling it aborts the request at once, whatever stage it is in.
  base::ContextPtr ctx;
};

// A request for `url` under `ctx`; fails when the URL cannot be parsed or is
// neither http nor https.
base::Result<Request> NewRequest(base::ContextPtr ctx, std::string method, std::string url,
                                 std::string body = {});

struct Response {
  long status = 0;
  // The body of a reply below 300; larger statuses carry no meaning in their
  // body, so it is not kept.
  std::string body;
  // Set when the status line and headers came but the body could not be
  // read whole (the connection broke, the context ended).
  base::Error body_err;
};

// Performs requests. TLS peers are verified against the system's trusted
// roots (SSL_CERT_FILE and SSL_CERT_DIR replace them, as for other OpenSSL
// programs); redirects are not followed, so the token goes nowhere but the
// configured address and a 3xx answer is reported as it is.
class HTTPClient {
 public:
  // An error means no reply arrived: the name did not resolve, the connection
  // or the TLS handshake failed, or the context ended.
  base::Result<Response> Do(const Request& req) const;

 private:
  friend base::Result<HTTPClient> makeHTTPClient(const std::string& proxy_url);
  // Set: every request goes through it, whatever its scheme or host, and the
  // proxy environment variables are ignored. Unset: libcurl's own handling of
  // http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY.
  std::optional<std::string> proxy_;
};

// A client for one request. An empty `proxy_url` leaves the proxy to the
// environment; any other value must parse as a proxy URL.
base::Result<HTTPClient> makeHTTPClient(const std::string& proxy_url);

}  // namespace krel::transport
