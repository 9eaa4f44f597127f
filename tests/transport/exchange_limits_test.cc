#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/context.h"
#include "support/raw_listener.h"
#include "transport/http_client.h"

namespace krel::transport {
namespace {

using namespace std::chrono_literals;
using krel::testing::EndlessTail;
using krel::testing::RawListener;

// A head whose body runs until the connection closes, which this server
// never does of its own accord.
constexpr const char* kOpenEndedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";

// What a stalled exchange is waited for at most, far above any limit the
// cases set, so that only a wait that does not end fails.
constexpr auto kEndsWithin = 10s;

struct Outcome {
  bool headers_came = false;  // Do gave a Response, with the error in body_err
  base::Error err;
  std::size_t kept_bytes = 0;
  std::chrono::steady_clock::duration took{};
};

Outcome Exchange(const RawListener& server, const Limits& limits, bool keep_body,
                 const base::ContextPtr& ctx = base::Background()) {
  auto client = makeHTTPClient("");
  auto req = BuildRequest(ctx, "POST", server.URL("http", "/upload"), "package");
  if (!client || !req) throw std::runtime_error("cannot make the request");
  req->limits = limits;
  req->keep_body = keep_body;
  const auto start = std::chrono::steady_clock::now();
  auto resp = client->Perform(*req);
  Outcome out;
  out.took = std::chrono::steady_clock::now() - start;
  out.headers_came = resp.has_value();
  out.err = resp ? resp->body_err : resp.error();
  out.kept_bytes = resp ? resp->body.size() : 0;
  return out;
}

TEST(ExchangeLimitsTest, APeerThatNeverFinishesIsLeftAtTheLimitItPasses) {
  struct Case {
    const char* name;
    std::string reply;  // empty: the server reads the request and never answers
    EndlessTail tail;
    Limits limits;
    bool keep_body;
    bool headers_came;
    std::string error;  // part of the error text
  };
  const std::string fixed_length_300k =
      "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + std::string(300000, 'x');
  const Case cases[] = {
      {"no answer, exchange limit", "", {}, {.exchange = 1500ms}, true, false,
       "\": http: no complete reply within 1500 ms"},
      {"no answer, low speed", "", {}, {.low_speed_time = 1s}, true, false,
       "\": http: less than 1024 bytes/s sent or received for 1 s"},
      {"body trickles", kOpenEndedHead, {"x", 100ms}, {.low_speed_time = 1s}, true, true,
       "http: less than 1024 bytes/s sent or received for 1 s"},
      // Far above the low-speed floor: only the exchange limit ends it.
      {"body flows steadily", kOpenEndedHead, {std::string(100, 'x'), 10ms},
       {.exchange = 2500ms, .low_speed_bytes_per_second = 1, .low_speed_time = 1s}, true, true,
       "http: no complete reply within 2500 ms"},
      {"body floods", kOpenEndedHead, {std::string(64 << 10, 'x'), 0ms}, {.max_reply_body_bytes = 256 << 10}, true,
       true, "http: reply body larger than the limit of 262144 bytes"},
      {"body floods, not kept", kOpenEndedHead, {std::string(64 << 10, 'x'), 0ms},
       {.max_reply_body_bytes = 256 << 10}, false, true, "http: reply body larger than the limit of 262144 bytes"},
      // libcurl's own cap on a reply's head bounds what it keeps of one.
      {"head never ends", "HTTP/1.1 200 OK\r\n", {"X-Pad: " + std::string(1000, 'p') + "\r\n", 0ms}, {}, true,
       false, "Too large response headers"},
      {"announced body over the cap", fixed_length_300k, {}, {.max_reply_body_bytes = 256 << 10}, true, true,
       "http: reply body larger than the limit of 262144 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener server(c.reply, c.tail);
    Outcome out = Exchange(server, c.limits, c.keep_body);
    ASSERT_TRUE(out.err);
    EXPECT_EQ(out.headers_came, c.headers_came) << out.err.Message();
    EXPECT_NE(out.err.Message().find(c.error), std::string::npos) << out.err.Message();
    EXPECT_FALSE(out.err.Is(base::ErrCanceled()));
    // Nothing of a body that failed is handed on.
    EXPECT_EQ(out.kept_bytes, 0u);
    EXPECT_LT(out.took, kEndsWithin);
  }
}

TEST(ExchangeLimitsTest, AReplyOfExactlyTheCapIsReadWhole) {
  const std::string body(256 << 10, 'b');
  RawListener server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  auto client = makeHTTPClient("");
  ASSERT_TRUE(client);
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    auto req = BuildRequest(base::Background(), "GET", server.URL("http"));
    ASSERT_TRUE(req);
    req->limits.max_reply_body_bytes = body.size();
    req->keep_body = keep;
    auto resp = client->Perform(*req);
    ASSERT_TRUE(resp) << resp.error().Message();
    EXPECT_FALSE(resp->body_err) << resp->body_err.Message();
    EXPECT_EQ(resp->body, keep ? body : "");
  }
}

TEST(ExchangeLimitsTest, CancellingEndsAStalledExchangeAtOnce) {
  struct Case {
    const char* name;
    std::string reply;
    EndlessTail tail;
  };
  const Case cases[] = {
      {"no answer", "", {}},
      {"body trickles", kOpenEndedHead, {"x", 100ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawListener server(c.reply, c.tail);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::jthread canceller([&server, cancel = cancel] {
      // Once the exchange is under way; cancel anyway if it never connects,
      // and let the test fail.
      server.WaitForConnections(1, kEndsWithin);
      cancel();
    });
    // The default limits are minutes long: only the cancellation ends this.
    Outcome out = Exchange(server, Limits{}, true, ctx);
    canceller.join();
    ASSERT_TRUE(out.err);
    EXPECT_TRUE(out.err.Is(base::ErrCanceled())) << out.err.Message();
    EXPECT_LT(out.took, kEndsWithin);
  }
}

}  // namespace
}  // namespace krel::transport
