/*
 * Drives a Transport against local servers to pin down which certificate authorities it accepts
 * and how a request stuck in the handshake ends. Each trust test creates its certificates, starts
 * a fake API with them, sets SSL_CERT_FILE through a ScopedEnv and only then builds the Transport,
 * so the roots are in place for construction and requests alike. Sending and the connection test
 * go to the same URL, and the API's request count shows whether anything got past the handshake.
 * The last test swaps the API for a silent listener and cancels from a second thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"
#include "support/fake_integration_api.h"
#include "support/log_capture.h"
#include "support/raw_listener.h"
#include "support/scoped_env.h"
#include "support/test_certificates.h"
#include "transport/integration_config.h"
#include "transport/transport.h"

namespace krel::transport {
namespace {

using namespace krel::testing;
using testing::IntegrationConfig;

constexpr const char* kTLSToken = "tls-token-5d1e";

Transport For(const std::string& url, const base::ContextPtr& ctx = base::Background()) {
  return ForSection(ctx, IntegrationConfig({.uri = url, .connection_test_uri = url, .token = kTLSToken}));
}

TEST(TLSTest, AServerCertifiedByATrustedCAIsAccepted) {
  TestCertificates certs;
  FakeIntegrationAPI api(certs);
  // The nullopt for SSL_CERT_DIR keeps a certificate directory inherited from the environment from
  // adding roots beside the one CA under test.
  ScopedEnv env({{"SSL_CERT_FILE", certs.ca_file()}, {"SSL_CERT_DIR", std::nullopt}});
  Transport t = For(api.URL("/api"));

  auto r = t.SendWithResponse(1, "package");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, "ok");
  EXPECT_FALSE(t.TestConnection());
  auto reqs = api.Requests();
  // Requests are kept in order: index 0 is the upload with its single part, index 1 the connection
  // test, which must carry the token too.
  ASSERT_EQ(reqs.size(), 2u);
  ASSERT_EQ(reqs[0].parts.size(), 1u);
  EXPECT_EQ(reqs[0].parts[0].bytes, "package");
  EXPECT_EQ(reqs[1].Header("X-Client-Access-Token"), kTLSToken);
}

TEST(TLSTest, AServerCertificateThatIsNotTrustedIsRefused) {
  TestCertificates server_certs("server side");
  TestCertificates other_certs("someone else");
  FakeIntegrationAPI api(server_certs);
  // Another CA, and the system's own roots: neither vouches for the server.
  const std::optional<std::string> trusted[] = {other_certs.ca_file(), std::nullopt};
  for (const auto& ca_file : trusted) {
    SCOPED_TRACE(ca_file.value_or("system roots"));
    ScopedEnv env({{"SSL_CERT_FILE", ca_file}, {"SSL_CERT_DIR", std::nullopt}});
    // Capturing starts before the Transport exists, so the search for the token also covers what
    // construction logs.
    LogCapture log;
    Transport t = For(api.URL("/api"));
    base::Error err = t.Send(1, "package");
    ASSERT_TRUE(err);
    // The message has to mention the certificate; otherwise a refused connection or a time-out
    // would pass for a trust failure.
    EXPECT_NE(err.Message().find("certificate"), std::string::npos) << err.Message();
    EXPECT_TRUE(t.TestConnection());
    EXPECT_EQ(log.Text().find(kTLSToken), std::string::npos);
  }
  // Two rounds made two calls each, and none of the four became a request: the package and the
  // token stay unsent when the certificate is refused.
  EXPECT_EQ(api.RequestCount(), 0u);
}

// integration.ca_file is the only CA trusted for the API: it admits a server
// that the process's roots (SSL_CERT_FILE) do not, and refuses one they do.
TEST(TLSTest, TheConfiguredCAFileReplacesTheTrustedRoots) {
  TestCertificates server_certs("server side");
  TestCertificates other_certs("someone else");
  FakeIntegrationAPI api(server_certs);
  struct Case {
    std::string name;
    std::string ca_file;
    std::string process_roots;
    bool accepted;
  };
  // The same two CAs trade places between the configuration and SSL_CERT_FILE, so a Transport that
  // merged both sources would fail the second case.
  const Case cases[] = {
      {"the server's CA configured, another in SSL_CERT_FILE", server_certs.ca_file(), other_certs.ca_file(), true},
      {"another CA configured, the server's in SSL_CERT_FILE", other_certs.ca_file(), server_certs.ca_file(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env({{"SSL_CERT_FILE", c.process_roots}, {"SSL_CERT_DIR", std::nullopt}});
    Transport t = ForSection(base::Background(), IntegrationConfig({.uri = api.URL("/api"),
                                                             .connection_test_uri = api.URL("/api"),
                                                             .token = kTLSToken,
                                                             .ca_file = c.ca_file}));
    // An empty error means success, so the negation turns each result into "accepted".
    EXPECT_EQ(!t.Send(1, "package"), c.accepted);
    EXPECT_EQ(!t.TestConnection(), c.accepted);
  }
  // Only the first case gets through, with one upload and one connection test.
  EXPECT_EQ(api.RequestCount(), 2u);
}

TEST(TLSTest, CancellingEndsARequestStuckInTheHandshake) {
  RawListener silent;  // takes the connection, never answers the ClientHello
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([&, cancel = cancel] {
    // Waiting for the connection puts the cancellation inside the handshake rather than before the
    // connect.
    silent.WaitForConnections(1, std::chrono::seconds(30));
    cancel();
  });
  base::Error err = For(silent.URL("https", "/api"), ctx).TestConnection();
  // Joined before the first ASSERT: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the process.
  canceller.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(base::ErrCanceled())) << err.Message();
}

}  // namespace
}  // namespace krel::transport
