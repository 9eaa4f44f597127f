#include "kerberos/ticket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "support/loopback_port.h"
#include "support/raw_listener.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_keytab.h"

namespace krel::kerberos {
namespace {

using namespace krel::testing;

constexpr const char* kPrincipal = "krel-sync@CORP.EXAMPLE";

// What goes wrong before a ticket exists is named with the principal and the
// keytab; a KDC that never answers ends the wait at the limit. (The keytab
// itself is read only once the KDC has answered, and checked beforehand by
// the configuration.)
TEST(TicketTest, FailuresNameThePrincipalTheKeytabAndTheReason) {
  RawListener silent;
  const int closed = FreeLoopbackPort();
  struct Case {
    std::string name;
    int kdc_port;
    std::string reason;
  };
  const Case cases[] = {
      {"a KDC that never answers", silent.Port(), "the KDC did not answer within 0.3 s"},
      {"no KDC listening", closed,
       fmt::format("no KDC answered (127.0.0.1:{}: connect to 127.0.0.1:{}: Connection refused)", closed, closed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string keytab = dir.File("krel-sync.keytab");
    ASSERT_EQ(WriteRandomKeytab(keytab, kPrincipal), "");
    const std::string conf = dir.Write(
        "krb5.conf", fmt::format("[realms]\n CORP.EXAMPLE = {{\n  kdc = 127.0.0.1:{}\n }}\n", c.kdc_port));
    ScopedEnv env({{"KRB5_CONFIG", conf}});
    auto cache = ObtainTicket(base::Background(), {keytab, kPrincipal, "dc1.corp.example"},
                              std::chrono::milliseconds(300), provider::SystemResolver());
    ASSERT_FALSE(cache);
    const std::string text = cache.error().Message();
    EXPECT_TRUE(text.starts_with(fmt::format(
        "kerberos: cannot obtain a ticket for {} with the key in the keytab {}: ", kPrincipal, keytab)))
        << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

// A stopped run stops waiting for the KDC.
TEST(TicketTest, CancellationEndsTheWait) {
  RawListener silent;
  TempDir dir;
  const std::string keytab = dir.File("krel-sync.keytab");
  ASSERT_EQ(WriteRandomKeytab(keytab, kPrincipal), "");
  const std::string conf = dir.Write(
      "krb5.conf", fmt::format("[realms]\n CORP.EXAMPLE = {{\n  kdc = 127.0.0.1:{}\n }}\n", silent.Port()));
  ScopedEnv env({{"KRB5_CONFIG", conf}});
  base::CancelScope scope = base::WithCancel(base::Background());
  std::jthread canceller([&] {
    silent.WaitForConnections(1, std::chrono::seconds(10));
    scope.Cancel()();
  });
  auto cache = ObtainTicket(scope.Ctx(), {keytab, kPrincipal, "dc1.corp.example"}, std::chrono::minutes(5),
                            provider::SystemResolver());
  ASSERT_FALSE(cache);
  EXPECT_TRUE(cache.error().Is(base::ErrCanceled())) << cache.error().Message();
}

}  // namespace
}  // namespace krel::kerberos
