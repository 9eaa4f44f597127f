// The /metrics endpoint in process, over loopback: what it answers to each
// kind of request, and that clients which never finish a request (idle,
// stuck halfway, more than it keeps) neither hold a scrape back nor stay for
// ever.
#include "metrics/endpoint.h"

#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "metrics/run_metrics.h"
#include "support/eventually.h"
#include "support/loopback_port.h"
#include "support/prometheus_text.h"
#include "support/unix_socket.h"

namespace krel::metrics {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// A scraper's own limit: far above what a scrape takes, and below what a
// worker held by idle clients used to make it wait.
constexpr int kScrapeTimeoutSeconds = 5;

// True once the server has closed `fd`: a read sees the end of the stream
// (or a reset) without waiting.
bool ClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

class EndpointTest : public ::testing::Test {
 protected:
  void Listen(const ScrapeLimits& limits = {}, std::size_t max_connections = kEndpointMaxConnections) {
    config::MetricsListen address;
    address.host = "127.0.0.1";
    address.port = static_cast<std::uint16_t>(port_);
    auto endpoint = MetricsEndpoint::Listen(address, series_.Collectable(), limits, max_connections);
    ASSERT_TRUE(endpoint) << endpoint.error().Message();
    endpoint_ = std::move(*endpoint);
  }

  // Sends `request` as it is and reads the reply until the server closes.
  std::string Exchange(const std::string& request) const {
    util::UniqueFd fd = ConnectLoopback(port_);
    EXPECT_TRUE(fd.Valid());
    EXPECT_EQ(::send(fd.Raw(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    return ReadToEnd(fd.Raw());
  }

  // A scrape as Prometheus makes it, within its own time limit.
  httplib::Result Scrape() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(kScrapeTimeoutSeconds);
    client.set_read_timeout(kScrapeTimeoutSeconds);
    client.set_write_timeout(kScrapeTimeoutSeconds);
    return client.Get("/metrics");
  }

  RunMetrics series_;
  const int port_ = FreeLoopbackPort();
  std::unique_ptr<MetricsEndpoint> endpoint_;
};

TEST_F(EndpointTest, AnswersEachKindOfRequest) {
  Listen();
  struct Case {
    std::string request;
    std::string status_line;
    bool series;  // the body is the series
  };
  const Case cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n", "HTTP/1.1 200 OK", true},
      {"GET /metrics?name[]=x HTTP/1.0\n\n", "HTTP/1.1 200 OK", true},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", false},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", false},
      {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request", false},
      {"GET /metrics HTTP/1.1\r\nX-Filler: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    const std::string reply = Exchange(c.request);
    EXPECT_TRUE(reply.starts_with(c.status_line + "\r\n")) << reply.substr(0, 200);
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply.substr(0, 200);
    const std::size_t body_at = reply.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    const std::string body = reply.substr(body_at + 4);
    if (!c.series) {
      EXPECT_EQ(body.find("krel_ad_connector_"), std::string::npos) << body;
      continue;
    }
    EXPECT_NE(reply.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(reply.find(fmt::format("\r\nContent-Length: {}\r\n", body.size())), std::string::npos);
    auto parsed = ParsePrometheusText(body);
    ASSERT_TRUE(parsed) << body;
    EXPECT_EQ(parsed->Value("krel_ad_connector_build_info{version=\"1.2.0\"}"), 1);
  }
  // HEAD: the length of what GET would send, and nothing of it.
  const std::string head = Exchange("HEAD /metrics HTTP/1.1\r\n\r\n");
  EXPECT_NE(head.find(fmt::format("\r\nContent-Length: {}\r\n", series_.Text().size())), std::string::npos) << head;
}

TEST_F(EndpointTest, IdleAndHalfSentRequestsDoNotHoldAScrape) {
  Listen();
  std::vector<util::UniqueFd> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(ConnectLoopback(port_));
  for (int i = 0; i < 20; ++i) {
    clients.push_back(ConnectLoopback(port_));
    const std::string half = "GET /metrics HTTP/1.1\r\nHost: 127";
    ASSERT_EQ(::send(clients.back().Raw(), half.data(), half.size(), MSG_NOSIGNAL), static_cast<ssize_t>(half.size()));
  }
  for (const auto& c : clients) ASSERT_TRUE(c.Valid());
  for (int i = 0; i < 3; ++i) {
    auto res = Scrape();
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(ParsePrometheusText(res->body)) << res->body;
  }
}

TEST_F(EndpointTest, KeepsAtMostItsBoundDroppingTheOldestIdleClients) {
  constexpr std::size_t kBound = 8;
  ScrapeLimits limits;
  limits.request_read = 60s;  // none of them is dropped for its silence here
  Listen(limits, kBound);
  std::vector<util::UniqueFd> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(ConnectLoopback(port_));
    ASSERT_TRUE(idle.back().Valid());
  }
  auto res = Scrape();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  // 20 idle clients and the scraper in a room for 8: the 13 that came first
  // made room for the others, and the 7 newest idle ones are kept.
  ASSERT_TRUE(Eventually([&] { return ClosedByServer(idle[12].Raw()); }));
  for (std::size_t i = 0; i < idle.size(); ++i) EXPECT_EQ(ClosedByServer(idle[i].Raw()), i < 13) << "client " << i;
}

TEST_F(EndpointTest, AClientThatSendsNoRequestIsDroppedAtTheLimit) {
  ScrapeLimits limits;
  limits.request_read = 200ms;
  Listen(limits);
  util::UniqueFd idle = ConnectLoopback(port_);
  ASSERT_TRUE(idle.Valid());
  EXPECT_TRUE(Eventually([&] { return ClosedByServer(idle.Raw()); }, 10s));
}

}  // namespace
}  // namespace krel::metrics
