#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>

#include "base/context.h"
#include "logger/settings.h"
#include "support/fake_integration_api.h"
#include "support/log_capture.h"
#include "support/raw_listener.h"
#include "support/temp_dir.h"
#include "transport/errors.h"
#include "transport/integration_config.h"
#include "transport/transport.h"

namespace krel::transport {
namespace {

using namespace krel::testing;
using testing::IntegrationConfig;

// Long and unusual, so that a match in a log is a leak and not chance.
constexpr const char* kSendToken = "tok-3f9a1c77e2b84d0c";

// The whole line has to be equal, which works only while time stamps are hidden, as SetUp
// arranges.
bool HasLine(const LogCapture& log, const std::string& line) {
  for (const std::string& l : log.Lines()) {
    if (l == line) return true;
  }
  return false;
}

void ExpectNoToken(const LogCapture& log, const std::string& token = kSendToken) {
  EXPECT_EQ(log.Text().find(token), std::string::npos) << log.Text();
}

// GoogleTest builds a new fixture for each test, so recorded requests, scripted answers and
// captured lines do not carry over from one to the next.
class SendTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetHideTime(true); }
  // Whatever a test did, the token never reached a log line.
  void TearDown() override { ExpectNoToken(log_); }

  // Upload and connection test get different paths, so that a test can script and recognise them
  // separately. The context is a parameter for the sake of the cancellation tests.
  Transport Make(const base::ContextPtr& ctx = base::Background()) {
    return ForSection(ctx, IntegrationConfig({.uri = api_.URL("/api/upload"),
                                       .connection_test_uri = api_.URL("/api/test"),
                                       .token = kSendToken}));
  }

  LogCapture log_;  // first, so that the hidden time stamps apply to every line
  FakeIntegrationAPI api_;
};

TEST_F(SendTest, UploadsThePackageAsOneFilePartNamedAfterItsNumber) {
  // Bytes that a careless writer would mangle: NUL, CR LF and dashes that
  // look like a boundary.
  const std::string package = std::string("\x01\x00\xff\r\n--\r\n--x", 12) + std::string(70000, '\x7f');
  // Reports the size it was given: 12 bytes of awkward characters and 70,000 of filler make the
  // 70012 expected below. The explicit 12 above is needed because a string built from the bare
  // literal would stop at the NUL, after one byte.
  api_.SetEnvelopeOpener([](std::string_view bytes) -> base::Result<std::string> {
    return "opened " + std::to_string(bytes.size());
  });
  Transport t = Make();
  for (std::int64_t number : {1, 2, 0, 987654321}) {
    auto r = t.SendWithResponse(number, package);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, "ok");
  }

  auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 4u);
  // In the order of the sending loop above, since requests are matched to names by index.
  const char* names[] = {"1", "2", "0", "987654321"};
  for (std::size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const auto& req = reqs[i];
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.path, "/api/upload");
    EXPECT_EQ(req.Header("X-Client-Access-Token"), kSendToken);
    ASSERT_TRUE(req.Header("Content-Type"));
    EXPECT_TRUE(req.Header("Content-Type")->starts_with("multipart/form-data; boundary=")) << *req.Header("Content-Type");
    ASSERT_EQ(req.parts.size(), 1u);
    EXPECT_EQ(req.parts[0].field, "data");
    EXPECT_EQ(req.parts[0].file_name, names[i]);
    EXPECT_EQ(req.parts[0].content_type, "application/octet-stream");
    EXPECT_EQ(req.parts[0].bytes, package);
    // Has to be an ASSERT: the next line dereferences the optional.
    ASSERT_TRUE(req.parts[0].opened);
    EXPECT_EQ(*req.parts[0].opened, "opened 70012");
  }
  // Every form has a fresh boundary.
  EXPECT_NE(reqs[0].Header("Content-Type"), reqs[1].Header("Content-Type"));
}

TEST_F(SendTest, ReplyBelow300IsDecodedAsJSON) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool ok;
    const char* result_status;
  };
  // The key is matched whatever its case, and a "status" nested in another object is ignored. An
  // empty object and null both decode to an empty status, whereas an empty body is an error.
  const Case cases[] = {
      {"object", 200, R"({"status":"accepted"})", true, "accepted"},
      {"extra keys", 201, R"({"id":7,"status":"queued","more":{"status":"inner"}})", true, "queued"},
      {"key in another case", 200, R"({"STATUS":"loud"})", true, "loud"},
      {"empty object", 200, "{}", true, ""},
      {"null", 202, "null", true, ""},
      {"empty body", 200, "", false, nullptr},
      {"array", 200, R"(["ok"])", false, nullptr},
      {"string", 200, R"("ok")", false, nullptr},
      {"not JSON", 200, "<html>ok</html>", false, nullptr},
      {"status not a string", 200, R"({"status":1})", false, nullptr},
  };
  // Answers are queued in the order of the cases, and the loop below makes one upload for each, so
  // case and answer stay paired only while an upload sends exactly one request.
  for (const Case& c : cases) api_.QueueAnswer({c.status, c.body, "application/json"});
  Transport t = Make();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = t.SendWithResponse(1, "package");
    ASSERT_EQ(r.has_value(), c.ok) << (r ? r->status : r.error().Message());
    if (c.ok) {
      EXPECT_EQ(r->status, c.result_status);
    } else {
      EXPECT_TRUE(HasLine(log_, "[ERRO] Transport.Send.json.Unmarshal: " + r.error().Message())) << log_.Text();
    }
  }
  // The loop only compares the log with the returned error; this fixes the wording itself, for the
  // empty body.
  EXPECT_TRUE(HasLine(log_, "[ERRO] Transport.Send.json.Unmarshal: unexpected end of JSON input")) << log_.Text();
}

struct StatusCase {
  int status;
  // A function and not a value, so the table holds only a pointer and the error is fetched when
  // the test runs.
  const base::Error& (*err)();
  const char* upload_line;  // as the upload logs it
  const char* test_line;    // as the connection test logs it
};

// The upload logs a 401 under a name of its own ending in .AUTH, while the connection test has no
// such name. Refusals from 401 to 404 are logged as errors, but 503 and the unknown statuses only
// at debug level. 304 and 600 stand for statuses on either side of the 4xx and 5xx ranges.
const StatusCase kStatusCases[] = {
    {401, ErrNoAuthorization, "[ERRO] Transport.Send.AUTH: request not authorized",
     "[ERRO] Transport.CheckConnect: request not authorized"},
    {403, ErrInvalidRequest, "[ERRO] Transport.Send: client sent an invalid request",
     "[ERRO] Transport.CheckConnect: client sent an invalid request"},
    {404, ErrInvalidRequest, "[ERRO] Transport.Send: client sent an invalid request",
     "[ERRO] Transport.CheckConnect: client sent an invalid request"},
    {503, ErrServerUnavailable, "[DEBU] Transport.Send: server error", "[DEBU] Transport.CheckConnect: server error"},
    {304, ErrUnknownResponse, "[DEBU] Transport.Send: unknown error", "[DEBU] Transport.CheckConnect: unknown error"},
    {600, ErrUnknownResponse, "[DEBU] Transport.Send: unknown error", "[DEBU] Transport.CheckConnect: unknown error"},
};

TEST_F(SendTest, StatusesFrom300MapToTheFourErrorValues) {
  Transport t = Make();
  for (const StatusCase& c : kStatusCases) {
    SCOPED_TRACE(c.status);
    // A body that would decode fine: the status alone decides.
    api_.SetAnswer("/api/upload", {c.status, R"({"status":"ok"})", "application/json"});
    api_.SetAnswer("/api/test", {c.status, R"({"status":"ok"})", "application/json"});

    auto r = t.SendWithResponse(1, "package");
    ASSERT_FALSE(r);
    // The value itself, explained with the status and the reply's start.
    EXPECT_TRUE(r.error().Is(c.err())) << r.error().Message();
    EXPECT_EQ(r.error().Message(), c.err().Message());
    // A 304 carries no body, whatever the server meant to send.
    const std::string reply = c.status == 304 ? "empty reply" : R"(reply: {"status":"ok"})";
    // Message stays the same whatever the reply, and Explanation adds the details: a 503 ends in
    // (HTTP 503, reply: {"status":"ok"}), a 304 in (HTTP 304, empty reply).
    EXPECT_EQ(r.error().Explanation(), fmt::format("{} (HTTP {}, {})", c.err().Message(), c.status, reply));
    EXPECT_TRUE(HasLine(log_, c.upload_line)) << log_.Text();

    base::Error err = t.TestConnection();
    EXPECT_TRUE(err.Is(c.err())) << err.Message();
    EXPECT_EQ(err.Message(), c.err().Message());
    EXPECT_TRUE(HasLine(log_, c.test_line)) << log_.Text();
  }
  // Checked after the loop, when the log holds the lines of all the cases, the 401 among them.
  EXPECT_FALSE(HasLine(log_, "[ERRO] Transport.CheckConnect.AUTH: request not authorized"));
}

TEST_F(SendTest, ConnectionTestSendsTheTokenWithAGet) {
  // An upload would reject this body as invalid JSON; the connection test goes by the status and
  // does not decode the reply.
  api_.SetAnswer("/api/test", {200, "not JSON, and that is fine", "text/plain"});
  EXPECT_FALSE(Make().TestConnection());
  auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/api/test");
  EXPECT_EQ(reqs[0].Header("X-Client-Access-Token"), kSendToken);
}

// A token rotated while a run uploads serves the packages after it: the
// token file is read again for every package.
TEST_F(SendTest, TheTokenFileIsReadAgainForEveryPackage) {
  TempDir dir;
  std::string file = dir.Write("token", "first-token\n", 0600);
  Transport t = ForSection(base::Background(), IntegrationConfig({.uri = api_.URL("/u"), .token_file = file}));
  ASSERT_FALSE(t.Send(1, "a"));
  dir.Write("token", "  second-token  ", 0600);
  ASSERT_FALSE(t.Send(2, "b"));

  auto reqs = api_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("X-Client-Access-Token"), "first-token");
  EXPECT_EQ(reqs[1].Header("X-Client-Access-Token"), "second-token");
}

TEST_F(SendTest, AnEmptyTokenIsStillSentAsAnEmptyHeader) {
  // libcurl drops a header written "Name: " with nothing after it, and the
  // HTTP library of the fake API drops empty headers on arrival, so the raw
  // bytes are what shows it.
  RawListener raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  TempDir dir;
  std::string file = dir.Write("token", "\n", 0600);
  Transport t = ForSection(base::Background(),
                    IntegrationConfig({.connection_test_uri = raw.URL("http", "/t"), .token_file = file}));
  EXPECT_FALSE(t.TestConnection());
  EXPECT_NE(raw.Received().find("\r\nX-Client-Access-Token:\r\n"), std::string::npos) << raw.Received();
}

TEST_F(SendTest, SettingsThatCannotBeUsedFailBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    testing::IntegrationSettings settings;
    std::string line;  // the error line, or its start
  };
  TempDir dir;
  const std::string two_line_token = dir.Write("token", std::string(kSendToken) + "\r\nX-Injected: yes\n", 0600);
  const Case cases[] = {
      {"no uri", {.token = kSendToken},
       "[ERRO] Transport.Send.GetIntegrationAPI: get integration api data: problems in integration API "
       "configuration: [no uri specified for connection]"},
      {"no scheme", {.uri = "127.0.0.1:1/upload", .token = kSendToken}, "[ERRO] Transport.Send.http.NewRequest: "},
      {"not http", {.uri = "file:///etc/passwd", .token = kSendToken},
       "[ERRO] Transport.Send.http.NewRequest: unsupported protocol scheme \"file\""},
      {"proxy with a bad port", {.uri = api_.URL("/u"), .token = kSendToken, .proxy_url = "http://127.0.0.1:port"},
       "[ERRO] Transport.Send: making an http client: parse proxy url: "},
      {"proxy with an open bracket", {.uri = api_.URL("/u"), .token = kSendToken, .proxy_url = "http://[::1"},
       "[ERRO] Transport.Send: making an http client: parse proxy url: "},
      {"proxy without a scheme", {.uri = api_.URL("/u"), .token = kSendToken, .proxy_url = "127.0.0.1:3128"},
       "[ERRO] Transport.Send: making an http client: parse proxy url: "},
      // A token holding a line break would split the request's headers.
      {"token with a line break", {.uri = api_.URL("/u"), .token_file = two_line_token},
       "[ERRO] Transport.Send: making an http request: Post \"" + api_.URL("/u") +
           "\": invalid header field value for \"X-Client-Access-Token\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Error err = ForSection(base::Background(), IntegrationConfig(c.settings)).Send(1, "package");
    ASSERT_TRUE(err);
    bool logged = false;
    for (const std::string& l : log_.Lines()) logged = logged || l.starts_with(c.line);
    EXPECT_TRUE(logged) << log_.Text();
    EXPECT_EQ(err.Message().find(kSendToken), std::string::npos) << err.Message();
  }
  EXPECT_EQ(api_.RequestCount(), 0u);
}

TEST_F(SendTest, CancellingTheContextEndsAnUploadThatGetsNoAnswer) {
  api_.SetNeverAnswer(true);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Started before the upload, which blocks this thread until it ends. The lambda keeps its own
  // copy of cancel.
  std::thread canceller([&, cancel = cancel] {
    // Cancel only once the server holds the request, so that the upload is
    // in flight; cancel anyway if it never arrives, and let the test fail.
    api_.WaitForRequests(1, std::chrono::seconds(30));
    cancel();
  });
  auto r = Make(ctx).SendWithResponse(1, std::string(1 << 20, 'p'));
  // Joined before the first ASSERT, which returns from the test on failure: destroying a
  // std::thread that is still joinable terminates the program.
  canceller.join();

  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrCanceled())) << r.error().Message();
  // Exactly one request also shows that the cancelled upload was not tried again.
  EXPECT_EQ(api_.RequestCount(), 1u);
  EXPECT_TRUE(HasLine(log_, "[ERRO] Transport.Send: making an http request: Post \"" + api_.URL("/api/upload") +
                                "\": context canceled"))
      << log_.Text();
}

TEST_F(SendTest, ACancelledContextSendsNothing) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the transport is even made, so both operations must notice it on their own,
  // without a server to wait for.
  cancel();
  Transport t = Make(ctx);
  auto r = t.SendWithResponse(1, "package");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(base::ErrCanceled())) << r.error().Message();
  base::Error err = t.TestConnection();
  EXPECT_TRUE(err.Is(base::ErrCanceled())) << err.Message();
  EXPECT_EQ(api_.RequestCount(), 0u);
}

TEST_F(SendTest, NoReplyAtAllIsATransportFailure) {
  // Taken while the server is still up; stopping it then leaves an address at which nothing
  // answers.
  const std::string url = api_.URL("/u");
  api_.Stop();
  Transport t =
      ForSection(base::Background(), IntegrationConfig({.uri = url, .connection_test_uri = url, .token = kSendToken}));
  base::Error err = t.Send(1, "package");
  ASSERT_TRUE(err);
  // The returned error names the method and address itself, and the log line puts the stage that
  // failed in front of it.
  EXPECT_TRUE(err.Message().starts_with("Post \"" + url + "\": ")) << err.Message();
  EXPECT_TRUE(HasLine(log_, "[ERRO] Transport.Send: making an http request: " + err.Message())) << log_.Text();
  err = t.TestConnection();
  ASSERT_TRUE(err);
  EXPECT_TRUE(HasLine(log_, "[ERRO] Transport.CheckConnect: send request: " + err.Message())) << log_.Text();
}

}  // namespace
}  // namespace krel::transport
