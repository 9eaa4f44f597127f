// A connection's waits end with the context the call runs under and with the
// context the connection belongs to, whichever ends; the thread that ends
// either does no more than shut the socket down.
#include <gtest/gtest.h>
#include <ldap.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/context.h"
#include "provider/ldap.h"
#include "support/eventually.h"
#include "support/raw_listener.h"

namespace krel::provider {
namespace {

using namespace std::chrono_literals;

// Longer than the test takes unless a wait missed its context's end; then
// the limit's error shows it.
constexpr ConnectionLimits kCallLimits{20s, 20s, 20s};

TEST(ConnectionTest, AWaitEndsWithTheCallsContextOrTheConnections) {
  struct Case {
    std::string name;
    bool end_the_call;  // false: the connection's context ends
    std::string error;
  };
  const Case cases[] = {
      {"the call's own context", true, "context canceled"},
      {"the connection's context, under a call of another", false, "ldap: connection closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawListener silent;  // takes the request and never answers
    config::LDAPCredentials creds;
    creds.host = "127.0.0.1";
    creds.port = static_cast<std::uint16_t>(silent.Port());  // no user DN: no bind, nothing to wait for
    auto [conn_ctx, end_conn] = base::WithCancel(base::Background());
    auto [call_ctx, end_call] = base::WithCancel(base::Background());
    LDAPProvider provider(creds);
    provider.SetLimits(kCallLimits);
    auto conn = provider.Conn(conn_ctx);
    ASSERT_TRUE(conn) << conn.error().Message();

    std::jthread ender([&, end = c.end_the_call ? end_call : end_conn] {
      (void)testing::Eventually([&] { return !silent.Received().empty(); });
      end();
    });
    SearchRequest req;
    req.base_dn = "dc=x";
    req.scope = LDAP_SCOPE_BASE;
    req.filter = "(objectClass=*)";
    auto page = (*conn)->Search(call_ctx, req);
    ender.join();
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().Message(), c.error);
    // A call's own context may end before its wait began, which leaves the
    // connection as it was; the connection's own end is for good.
    if (c.end_the_call) continue;
    EXPECT_TRUE((*conn)->Closing());
    auto [fresh, end_fresh] = base::WithCancel(base::Background());
    auto after = (*conn)->Search(fresh, req);
    ASSERT_FALSE(after);
    EXPECT_TRUE(after.error().Is(ErrConnectionClosed())) << after.error().Message();
  }
}

}  // namespace
}  // namespace krel::provider
