// The DNS exchange on c-ares ends with its context: a server that never
// answers holds a look-up only until the caller cancels it or the context's
// deadline passes, however long the query's own limit is.
#include "net/dns_query.h"

#include <arpa/nameser.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/eventually.h"
#include "support/scripted_dns.h"

namespace krel::net {
namespace {

using namespace krel::testing;
using namespace std::chrono_literals;

// Far beyond any test's time: only the context can end the wait.
constexpr auto kLongDNSLimit = 1h;

TEST(AskDNSTest, ASilentServerHoldsTheLookUpOnlyUntilTheContextEnds) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "deadline");
    ScriptedDNS silent(ScriptedDNS::Mode::kSilent);
    base::CancelScope scope =
        cancel ? base::WithCancel(base::Background()) : base::WithTimeout(base::Background(), 300ms);
    std::jthread canceller;
    if (cancel) {
      canceller = std::jthread([&] {
        Eventually([&] { return !silent.Questions().empty(); });
        scope.Cancel()();
      });
    }
    const DNSServerList servers({*SocketAddress::FromIP("127.0.0.1", silent.Port())});
    auto reply = AskDNS(scope.Ctx(), servers, "_ldap._tcp.corp.example", ns_t_srv, kLongDNSLimit);
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().Is(cancel ? base::ErrCanceled() : base::ErrDeadlineExceeded()))
        << reply.error().Message();
    // One datagram: the query's resend is half its limit away.
    EXPECT_TRUE(Eventually([&] { return silent.Questions().size() == 1; }));
  }
}

}  // namespace
}  // namespace krel::net
