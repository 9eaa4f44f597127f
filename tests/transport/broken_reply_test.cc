/*
 * Runs both transport operations against a raw listener whose 200 reply breaks off in the middle
 * of its body. Each operation has to return an error and also log it, so the test compares the
 * captured log with the error it was handed.
 */
#include <gtest/gtest.h>

#include "logger/settings.h"
#include "support/log_capture.h"
#include "support/raw_listener.h"
#include "transport/integration_config.h"
#include "transport/transport.h"

namespace krel::transport {
namespace {

using krel::testing::LogCapture;
using krel::testing::RawListener;
using testing::IntegrationConfig;

// A reply whose head promises more body than comes before the connection
// closes.
constexpr const char* kTruncated = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"status\"";

TEST(BrokenReplyTest, ABodyCutShortFailsTheUploadAndTheTest) {
  LogCapture log;
  logger::SetHideTime(true);
  RawListener server(kTruncated);
  Transport t = ForSection(base::Background(), IntegrationConfig({.uri = server.URL("http", "/u"),
                                                           .connection_test_uri = server.URL("http", "/t"),
                                                           .token = "t"}));
  // The head announces 100 bytes and only the 9 of {"status" follow, so the upload has to fail
  // despite its 200 status.
  base::Error err = t.Send(1, "package");
  ASSERT_TRUE(err);
  EXPECT_NE(log.Text().find("[ERRO] Transport.Send: " + err.Message() + "\n"), std::string::npos) << log.Text();

  err = t.TestConnection();
  ASSERT_TRUE(err);
  // "read response body: " belongs to the log line only; the returned error is expected without
  // it.
  EXPECT_NE(log.Text().find("[ERRO] Transport.CheckConnect.ReadFrom: read response body: " + err.Message() + "\n"),
            std::string::npos)
      << log.Text();
}

}  // namespace
}  // namespace krel::transport
