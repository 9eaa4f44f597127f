/*
 * Checks which proxy, if any, a request goes through, and that a proxy's password stays out of
 * error texts and logs. The routing tests start a Tinyproxy and fake API servers on loopback, set
 * the environment with ScopedEnv before the transport is made, and send. What the proxy logged is
 * then compared with what the API received, which tells a proxied request from a direct one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "support/fake_integration_api.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "support/tinyproxy.h"
#include "transport/integration_config.h"
#include "transport/transport.h"

namespace krel::transport {
namespace {

using namespace krel::testing;
using testing::IntegrationConfig;

// Distinctive enough to be searched for in a log as well as compared with the request header.
constexpr const char* kProxyToken = "proxy-token-8c2f";

// Compares whole lines, so method, address and protocol version must all agree.
bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string HostPort(int port) { return "127.0.0.1:" + std::to_string(port); }

// The two transports below swap the servers' roles: the first uploads over HTTP and tests the
// connection over HTTPS, the second does the reverse. Together they take both operations through
// the proxy over both schemes.
TEST(ProxyTest, AConfiguredProxyCarriesEveryRequestWhateverNO_PROXYSays) {
  Tinyproxy proxy;
  TestCertificates certs;
  FakeIntegrationAPI plain;
  FakeIntegrationAPI tls(certs);
  // The environment names the API's host as one to reach directly, and a
  // proxy nobody listens on: a client that consulted either would not go
  // through the configured proxy.
  const std::string nowhere = "http://" + HostPort(krel::testing::FreeLoopbackPort());
  // The configurations below name no ca_file, so the test CA is supplied through SSL_CERT_FILE.
  ScopedEnv env({{"NO_PROXY", "127.0.0.1,localhost"},
                 {"no_proxy", "127.0.0.1,localhost"},
                 {"http_proxy", nowhere},
                 {"HTTPS_PROXY", nowhere},
                 {"SSL_CERT_FILE", certs.ca_file()}});

  auto upload = ForSection(base::Background(), IntegrationConfig({.uri = plain.URL("/upload"),
                                                            .connection_test_uri = tls.URL("/test"),
                                                            .token = kProxyToken,
                                                            .proxy_url = proxy.URL()}));
  auto r = upload.SendWithResponse(1, "package");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(upload.TestConnection());

  auto upload_over_tls = ForSection(base::Background(), IntegrationConfig({.uri = tls.URL("/upload"),
                                                                     .connection_test_uri = plain.URL("/test"),
                                                                     .token = kProxyToken,
                                                                     .proxy_url = proxy.URL()}));
  r = upload_over_tls.SendWithResponse(2, "package");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(upload_over_tls.TestConnection());

  auto seen = proxy.Requests();
  // A client writes the full address in the request line only when it talks to a proxy; a request
  // sent straight to the server would carry just the path.
  EXPECT_TRUE(Contains(seen, "POST " + plain.URL("/upload") + " HTTP/1.1")) << proxy.Log();
  EXPECT_TRUE(Contains(seen, "GET " + plain.URL("/test") + " HTTP/1.1")) << proxy.Log();
  // HTTPS goes through a tunnel the proxy opens for each request.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "CONNECT " + HostPort(tls.Port()) + " HTTP/1.1"), 2) << proxy.Log();
  // One POST, one GET and two CONNECTs make four, so an extra request of any kind fails here.
  EXPECT_EQ(seen.size(), 4u) << proxy.Log();

  ASSERT_EQ(plain.RequestCount(), 2u);
  ASSERT_EQ(tls.RequestCount(), 2u);
  for (const auto& req : tls.Requests()) EXPECT_EQ(req.Header("X-Client-Access-Token"), kProxyToken);
  // The TLS server saw the first transport's connection test and then the second one's upload, so
  // index 1 is the upload of package 2.
  ASSERT_EQ(tls.Requests()[1].parts.size(), 1u);
  EXPECT_EQ(tls.Requests()[1].parts[0].file_name, "2");
}

// Without a configured proxy the environment decides, read as the integration
// client reads it (not as libcurl would: it ignores upper-case HTTP_PROXY and
// takes ALL_PROXY).
TEST(ProxyTest, WithoutAConfiguredProxyTheEnvironmentDecides) {
  struct Case {
    const char* name;
    const char* variable;  // set to the proxy's URL
    std::optional<std::string> no_proxy;
    // Sets REQUEST_METHOD, the variable by which a process is taken to be running under CGI.
    bool cgi;
    bool through_proxy;
  };
  const Case cases[] = {
      {"lower-case http_proxy", "http_proxy", std::nullopt, false, true},
      {"upper-case HTTP_PROXY", "HTTP_PROXY", std::nullopt, false, true},
      {"host excluded by NO_PROXY", "http_proxy", "127.0.0.1", false, false},
      {"ALL_PROXY is not a proxy setting here", "ALL_PROXY", std::nullopt, false, false},
      {"HTTPS_PROXY is for https addresses", "HTTPS_PROXY", std::nullopt, false, false},
      {"upper-case HTTP_PROXY ignored in a CGI process", "HTTP_PROXY", std::nullopt, true, false},
      {"lower-case http_proxy still taken in a CGI process", "http_proxy", std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new proxy and API for each case start both request counts at zero.
    Tinyproxy proxy;
    FakeIntegrationAPI api;
    // Names every proxy variable in both spellings, so that the environment the tests are run in
    // does not decide a case.
    std::map<std::string, std::optional<std::string>> vars = {
        {"http_proxy", std::nullopt},  {"HTTP_PROXY", std::nullopt}, {"https_proxy", std::nullopt},
        {"HTTPS_PROXY", std::nullopt}, {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
        {"NO_PROXY", c.no_proxy},      {"no_proxy", c.no_proxy},
        {"REQUEST_METHOD", c.cgi ? std::optional<std::string>("GET") : std::nullopt},
    };
    // Replaces the empty entry made above, and has to come before ScopedEnv is given the map.
    vars[c.variable] = proxy.URL();
    ScopedEnv env(vars);
    auto t = ForSection(base::Background(), IntegrationConfig({.uri = api.URL("/upload"), .token = kProxyToken}));
    ASSERT_FALSE(t.Send(1, "package"));
    // The API is reached once whichever way the request went; only the proxy's own count tells the
    // two routes apart.
    EXPECT_EQ(api.RequestCount(), 1u);
    EXPECT_EQ(proxy.Requests().size(), c.through_proxy ? 1u : 0u) << proxy.Log();
  }
}

TEST(ProxyTest, TheProxyPasswordStaysOutOfErrorsAndLogs) {
  LogCapture log;
  // Nobody listens on this port, so the send fails at the proxy. That is the failure whose text
  // would be likeliest to quote the proxy's address, password included.
  const std::string dead = HostPort(krel::testing::FreeLoopbackPort());
  auto t = ForSection(base::Background(), IntegrationConfig({.uri = "http://127.0.0.1:9/upload",
                                                       .token = kProxyToken,
                                                       .proxy_url = "http://reader:pr0xy-s3cret@" + dead}));
  base::Error err = t.Send(1, "package");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find("pr0xy-s3cret"), std::string::npos) << err.Message();
  EXPECT_EQ(log.Text().find("pr0xy-s3cret"), std::string::npos) << log.Text();
  EXPECT_EQ(log.Text().find(kProxyToken), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace krel::transport
