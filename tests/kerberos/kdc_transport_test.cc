#include "kerberos/kdc_transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kerberos/krb5_handle.h"
#include "support/full_backlog_listener.h"
#include "support/loopback_port.h"
#include "support/raw_listener.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krel::kerberos {
namespace {

using namespace krel::testing;

constexpr std::chrono::milliseconds kShortLimit{300};

std::string Framed(std::string_view body, std::uint32_t length) {
  const std::uint32_t net = htonl(length);
  std::string out(reinterpret_cast<const char*>(&net), sizeof net);
  return out.append(body);
}

// A KDC of the test's own: each whole framed request it takes is answered
// with the framed `reply`, or, with `claimed_length`, with a length of its
// choosing before the bytes.
RawListener::Responder KDCAnswering(std::string reply, std::optional<std::uint32_t> claimed_length = {}) {
  return [reply, claimed_length](std::string& unanswered) -> std::string {
    if (unanswered.size() < 4) return "";
    std::uint32_t length = 0;
    std::memcpy(&length, unanswered.data(), 4);
    length = ntohl(length);
    if (unanswered.size() < 4 + length) return "";
    unanswered.erase(0, 4 + length);
    return Framed(reply, claimed_length.value_or(static_cast<std::uint32_t>(reply.size())));
  };
}

KDC Local(int port) { return {"127.0.0.1", static_cast<std::uint16_t>(port)}; }

// The request goes out framed as RFC 4120 asks for TCP, and the reply comes
// back without its frame; a KDC that refuses the connection is passed over.
TEST(KDCTransportTest, AsksTheFirstKDCThatAnswers) {
  RawListener kdc(KDCAnswering("the-reply"));
  const int closed = FreeLoopbackPort();
  auto reply = ExchangeWithKDCs(base::Background(), {Local(closed), Local(kdc.Port())}, "the-request",
                                net::SystemResolver());
  ASSERT_TRUE(reply) << reply.error().Message();
  EXPECT_EQ(*reply, "the-reply");
  EXPECT_EQ(kdc.Received(), Framed("the-request", 11));
}

// Every failing KDC is named with its reason; a reply longer than the limit
// is not read.
TEST(KDCTransportTest, FailuresNameEveryKDC) {
  RawListener huge(KDCAnswering("x", 0x7fffffff));
  const int closed = FreeLoopbackPort();
  auto reply = ExchangeWithKDCs(base::Background(), {Local(closed), Local(huge.Port())}, "req",
                                net::SystemResolver());
  ASSERT_FALSE(reply);
  const std::string text = reply.error().Message();
  EXPECT_TRUE(text.starts_with("no KDC answered (127.0.0.1:" + std::to_string(closed) + ": ")) << text;
  EXPECT_NE(text.find("127.0.0.1:" + std::to_string(huge.Port()) +
                      ": a reply of 2147483647 bytes, more than the limit of 1048576)"),
            std::string::npos)
      << text;
}

// A KDC whose port takes no connection: the exchange's own connect limit
// (short here; kKDCConnectLimit in production) ends the wait, and the reason
// says it was the Kerberos side that dialled.
TEST(KDCTransportTest, AKDCThatTakesNoConnectionTimesOutAsKerberos) {
  FullBacklogListener silent;
  auto reply =
      ExchangeWithKDCs(base::Background(), {Local(silent.Port())}, "req", net::SystemResolver(), kShortLimit);
  ASSERT_FALSE(reply);
  const std::string kdc = "127.0.0.1:" + std::to_string(silent.Port());
  EXPECT_EQ(reply.error().Message(), "no KDC answered (" + kdc + ": kerberos: no connection to " + kdc + " within " +
                                         std::to_string(kShortLimit.count()) + " ms)");
}

// A KDC that never answers holds the exchange only until its context ends,
// by its deadline or by cancellation, whichever the caller chose.
TEST(KDCTransportTest, ASilentKDCEndsWithTheContext) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "deadline");
    RawListener silent;
    base::CancelScope scope =
        cancel ? base::WithCancel(base::Background()) : base::WithTimeout(base::Background(), kShortLimit);
    std::jthread canceller;
    if (cancel) {
      canceller = std::jthread([&] {
        silent.WaitForConnections(1, std::chrono::seconds(10));
        scope.Cancel()();
      });
    }
    auto reply = ExchangeWithKDCs(scope.Ctx(), {Local(silent.Port())}, "req", net::SystemResolver());
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().Is(cancel ? base::ErrCanceled() : base::ErrDeadlineExceeded()))
        << reply.error().Message();
  }
}

// The KDCs come from krb5.conf's [realms] entry; one this transport cannot
// reach (MS-KKDCP over https) leaves them all to the library.
TEST(KDCTransportTest, ConfiguredKDCsOfARealm) {
  struct Case {
    std::string kdc_lines;
    std::vector<std::string> expected;  // host:port
  };
  const Case cases[] = {
      {"kdc = dc1.corp.example\n kdc = tcp/10.0.0.2:8888\n kdc = [fd00::3]:89\n",
       {"dc1.corp.example:88", "10.0.0.2:8888", "[fd00::3]:89"}},
      {"kdc = https://kdcproxy.corp.example/KdcProxy\n kdc = dc1.corp.example\n", {}},
      {"admin_server = dc1.corp.example\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kdc_lines);
    TempDir dir;
    const std::string conf = dir.Write("krb5.conf", "[realms]\n CORP.EXAMPLE = {\n " + c.kdc_lines + " }\n");
    ScopedEnv env({{"KRB5_CONFIG", conf}});
    auto k = NewContext();
    ASSERT_TRUE(k) << k.error().Message();
    std::vector<std::string> got;
    for (const KDC& kdc : ConfiguredKDCs(k->get(), "CORP.EXAMPLE")) {
      got.push_back(net::HostPortText(kdc.host, kdc.port));
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_TRUE(ConfiguredKDCs(k->get(), "OTHER.EXAMPLE").empty());
  }
}

}  // namespace
}  // namespace krel::kerberos
