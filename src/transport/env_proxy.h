#pragma once

#include <string>
#include <string_view>

namespace krel::transport {

// The proxy settings the environment gives a request, read the way the
// integration client reads them: HTTPS_PROXY for https addresses, HTTP_PROXY
// for http ones, NO_PROXY for the hosts that go direct, each in upper or
// lower case (upper case first), and nothing else (no ALL_PROXY). In a CGI
// process (REQUEST_METHOD set) a request header can set HTTP_PROXY, so
// upper-case HTTP_PROXY is ignored there.
struct EnvProxy {
  std::string proxy;     // empty: no proxy
  std::string no_proxy;  // curl's NOPROXY list
};

EnvProxy ProxyFromEnvironment(std::string_view scheme);

}  // namespace krel::transport
