#include "kerberos/ticket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>

#include <fmt/format.h>

#include "support/eventually.h"
#include "support/loopback_port.h"
#include "support/raw_listener.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_keytab.h"

namespace krel::kerberos {
namespace {

using namespace krel::testing;

constexpr const char* kPrincipal = "krel-sync@CORP.EXAMPLE";

// A keytab with a random key of kPrincipal, in `dir`.
std::string PrincipalKeytab(const TempDir& dir) {
  const std::string keytab = dir.File("krel-sync.keytab");
  EXPECT_EQ(WriteRandomKeytab(keytab, kPrincipal), "");
  return keytab;
}

// A krb5.conf in `dir` that names one KDC of the realm, on 127.0.0.1:`port`.
std::string KrbConfNaming(const TempDir& dir, int port) {
  return dir.Write("krb5.conf", fmt::format("[realms]\n CORP.EXAMPLE = {{\n  kdc = 127.0.0.1:{}\n }}\n", port));
}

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
    const std::string keytab = PrincipalKeytab(dir);
    const std::string conf = KrbConfNaming(dir, c.kdc_port);
    ScopedEnv env({{"KRB5_CONFIG", conf}});
    auto cache = ObtainTicket(base::Background(), {keytab, kPrincipal, "dc1.corp.example"},
                              std::chrono::milliseconds(300), net::SystemResolver());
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
  const std::string keytab = PrincipalKeytab(dir);
  const std::string conf = KrbConfNaming(dir, silent.Port());
  ScopedEnv env({{"KRB5_CONFIG", conf}});
  base::CancelScope scope = base::WithCancel(base::Background());
  std::jthread canceller([&] {
    silent.WaitForConnections(1, std::chrono::seconds(10));
    scope.Cancel()();
  });
  auto cache = ObtainTicket(scope.Ctx(), {keytab, kPrincipal, "dc1.corp.example"}, std::chrono::minutes(5),
                            net::SystemResolver());
  ASSERT_FALSE(cache);
  EXPECT_TRUE(cache.error().Is(base::ErrCanceled())) << cache.error().Message();
}

// With no Kerberos configuration at all, the KDCs are the finder's and the
// library asks no DNS of its own. A realm the finder knows nothing of fails
// at once, naming it; the finder's own error and the KDCs it gave are named
// as they failed.
TEST(TicketTest, WithoutKrb5ConfTheFinderNamesTheKDCs) {
  const int closed = FreeLoopbackPort();
  struct Case {
    std::string name;
    KDCFinder find;
    std::string reason;
  };
  const Case cases[] = {
      // The library's own text, at once: it looks in no DNS of its own.
      {"no finder", {}, "Cannot find KDC for realm \"CORP.EXAMPLE\""},
      {"a finder that finds none", [](const base::ContextPtr&, const std::string&) {
         return base::Result<std::vector<KDC>>(std::vector<KDC>{});
       },
       "no KDC found for the realm CORP.EXAMPLE"},
      // What a DNS reply names never becomes a line of the library's settings.
      {"a KDC that is not a host name", [](const base::ContextPtr&, const std::string&) {
         return base::Result<std::vector<KDC>>(std::vector<KDC>{{"dc1\n }\n[libdefaults]", 88}});
       },
       "the KDC `dc1\n }\n[libdefaults]:88` of the realm CORP.EXAMPLE is not a host name or address"},
      {"a finder that fails", [](const base::ContextPtr&, const std::string& realm) -> base::Result<std::vector<KDC>> {
         return base::Fail(base::Errorf("DNS look-up of SRV _kerberos._tcp.{} failed", realm));
       },
       "DNS look-up of SRV _kerberos._tcp.CORP.EXAMPLE failed"},
      {"a KDC that refuses", [closed](const base::ContextPtr&, const std::string&) {
         return base::Result<std::vector<KDC>>(std::vector<KDC>{{"127.0.0.1", static_cast<std::uint16_t>(closed)}});
       },
       fmt::format("no KDC answered (127.0.0.1:{}: connect to 127.0.0.1:{}: Connection refused)", closed, closed)},
  };
  TempDir dir;
  const std::string keytab = PrincipalKeytab(dir);
  for (const char* conf : {"missing.conf", "empty.conf"}) {
    if (std::string(conf) == "empty.conf") dir.Write(conf, "");
    ScopedEnv env({{"KRB5_CONFIG", dir.File(conf)}});
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(conf) + ": " + c.name);
      auto cache = ObtainTicket(base::Background(), {keytab, kPrincipal, "dc1.corp.example", c.find},
                                std::chrono::seconds(20), net::SystemResolver());
      ASSERT_FALSE(cache);
      EXPECT_NE(cache.error().Message().find(c.reason), std::string::npos) << cache.error().Message();
    }
  }
}

// A krb5.conf that names the realm's KDCs wins over the finder, which is
// never asked.
TEST(TicketTest, AConfiguredRealmWinsOverTheFinder) {
  RawListener silent;
  TempDir dir;
  const std::string keytab = PrincipalKeytab(dir);
  const std::string conf = KrbConfNaming(dir, silent.Port());
  ScopedEnv env({{"KRB5_CONFIG", conf}});
  std::atomic<int> asked = 0;
  KDCFinder find = [&asked](const base::ContextPtr&, const std::string&) {
    ++asked;
    return base::Result<std::vector<KDC>>(std::vector<KDC>{});
  };
  auto cache = ObtainTicket(base::Background(), {keytab, kPrincipal, "dc1.corp.example", find},
                            std::chrono::milliseconds(300), net::SystemResolver());
  ASSERT_FALSE(cache);
  EXPECT_NE(cache.error().Message().find("the KDC did not answer within 0.3 s"), std::string::npos)
      << cache.error().Message();
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(silent.WaitForConnections(1, std::chrono::seconds(10)));
}

// A KDC look-up that waits (a DNS server that never answers) ends with the
// caller's cancellation: the caller returns, and so does the exchange's
// thread, which the process would otherwise wait for at its exit.
TEST(TicketTest, CancellationEndsAKDCLookUp) {
  TempDir dir;
  const std::string keytab = PrincipalKeytab(dir);
  ScopedEnv env({{"KRB5_CONFIG", dir.File("missing.conf")}});
  std::atomic<bool> looking = false;
  std::atomic<bool> ended = false;
  KDCFinder find = [&](const base::ContextPtr& ctx, const std::string&) -> base::Result<std::vector<KDC>> {
    looking = true;
    ctx->Wait();
    ended = true;
    return base::Fail(ctx->Err());
  };
  base::CancelScope scope = base::WithCancel(base::Background());
  std::jthread canceller([&] {
    Eventually([&] { return looking.load(); });
    scope.Cancel()();
  });
  auto cache = ObtainTicket(scope.Ctx(), {keytab, kPrincipal, "dc1.corp.example", find}, std::chrono::minutes(5),
                            net::SystemResolver());
  ASSERT_FALSE(cache);
  EXPECT_TRUE(cache.error().Is(base::ErrCanceled())) << cache.error().Message();
  EXPECT_TRUE(Eventually([&] { return ended.load(); }));
}

}  // namespace
}  // namespace krel::kerberos
