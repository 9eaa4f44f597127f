// Discovery through several DNS servers and within its limits: servers that
// are silent, refuse or send stray replies are passed for the next one; an
// error says what each server sent back; the look-ups of many candidates'
// addresses end at one overall limit and the error names only the first ten.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "provider/candidates.h"
#include "provider/ldap.h"
#include "net/lookup_budget.h"
#include "net/srv_lookup.h"
#include "provider/controller_records.h"
#include "support/dnsmasq_fixture.h"
#include "support/log_capture.h"
#include "support/scripted_dns.h"

namespace krel::provider {
namespace {

using ::testing::AllOf;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace krel::testing;
using namespace std::chrono_literals;

constexpr const char* kLimitsDomain = "corp.example";
// Short, since a silent server is waited for to its end.
constexpr auto kShortDNSLimit = 300ms;

config::HostPort LoopbackDNS(std::uint16_t port) { return {"127.0.0.1", port}; }

std::string DNSAt(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

LDAPProvider DiscoveringProvider(std::vector<config::HostPort> dns_servers, ConnectionLimits limits) {
  config::LDAPCredentials c;
  c.srv_domain = kLimitsDomain;
  c.dns_servers = std::move(dns_servers);
  c.user_dn = "cn=reader,dc=corp,dc=example";
  c.password = "secret";
  LDAPProvider provider(c);
  provider.SetLimits(limits);
  return provider;
}

ConnectionLimits ShortDiscoveryLimits() {
  ConnectionLimits limits;
  limits.dns = kShortDNSLimit;
  limits.connect = 1s;
  return limits;
}

// The first server of two cannot answer, in each of the ways a DNS server
// fails; the second one, a real one, is asked at once or when the first's
// limit has passed. The first is then not asked again for the addresses of
// the candidates the records named.
TEST(SeveralDNSServersTest, TheSecondAnswersWhenTheFirstCannot) {
  DnsmasqFixture good;
  good.AddSRV(DomainControllersRecord(kLimitsDomain), "dc1.corp.example", 3891, 0, 100);
  good.AddHost("dc1.corp.example", {"127.0.0.1"});
  ASSERT_EQ(good.Start(), "");
  // A server for another domain only: it refuses questions about ours.
  DnsmasqFixture refusing("other.example");
  ASSERT_EQ(refusing.Start(), "");
  ScriptedDNS silent(ScriptedDNS::Mode::kSilent);
  ScriptedDNS stray(ScriptedDNS::Mode::kWrongIDsFirst);
  struct Case {
    std::string name;
    std::uint16_t first;
    const ScriptedDNS* scripted;  // the questions it was sent are checked
  };
  const Case cases[] = {
      {"silent", silent.Port(), &silent},
      {"replies with the wrong ID, then silent", stray.Port(), &stray},
      {"answers REFUSED", refusing.Port(), nullptr},
      {"nothing listens on its port", ClosedUDPPort(), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LDAPProvider provider =
        DiscoveringProvider({LoopbackDNS(c.first), LoopbackDNS(good.Port())}, ShortDiscoveryLimits());
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto set = provider.Candidates(ctx);
    ASSERT_TRUE(set) << set.error().Message();
    ASSERT_EQ(set->candidates.size(), 1u);
    EXPECT_EQ(set->candidates[0].Address(), "dc1.corp.example:3891");
    auto addresses = set->resolve(ctx, "dc1.corp.example", 3891);
    ASSERT_TRUE(addresses) << addresses.error().Message();
    ASSERT_EQ(addresses->size(), 1u);
    EXPECT_EQ((*addresses)[0].Text(), "127.0.0.1:3891");
    if (c.scripted) {
      // Both tries of the records' question, and nothing after it.
      EXPECT_EQ(c.scripted->Questions(), std::vector<std::string>(2, DomainControllersRecord(kLimitsDomain)));
    }
  }
  EXPECT_THAT(refusing.Log(), HasSubstr("query[SRV] " + DomainControllersRecord(kLimitsDomain)));
  EXPECT_THAT(refusing.Log(), Not(HasSubstr("dc1.corp.example")));
}

// When no server answers, the error says server by server what came back.
TEST(SeveralDNSServersTest, EveryServerFailingIsNamedWithWhatItSent) {
  DnsmasqFixture refusing("other.example");
  ASSERT_EQ(refusing.Start(), "");
  ScriptedDNS stray(ScriptedDNS::Mode::kWrongIDsFirst);
  const std::uint16_t closed = ClosedUDPPort();
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto found = net::LookupSRV(ctx, {LoopbackDNS(stray.Port()), LoopbackDNS(closed), LoopbackDNS(refusing.Port())},
                         DomainControllersRecord(kLimitsDomain), kShortDNSLimit);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().Message(),
            fmt::format("DNS look-up of SRV _ldap._tcp.dc._msdcs.corp.example failed: {}: 3 replies with the wrong "
                        "ID, no answer within 0.3 s; {}: nothing listens there (connection refused); {}: answered "
                        "REFUSED",
                        DNSAt(stray.Port()), DNSAt(closed), DNSAt(refusing.Port())));
}

// Many records whose targets have no address: every one is tried, and the
// error (and the debug line of what was found) names the first ten.
TEST(CandidateLimitsTest, AnErrorNamesTheFirstTenServersAndHowManyMore) {
  constexpr int kTargets = 15;
  DnsmasqFixture dns;
  for (int i = 0; i < kTargets; ++i) {
    dns.AddSRV(DomainControllersRecord(kLimitsDomain), fmt::format("dc{:02}.corp.example", i), 389, i, 0);
  }
  ASSERT_EQ(dns.Start(), "");
  LogCapture logs;
  LDAPProvider provider = DiscoveringProvider({LoopbackDNS(dns.Port())}, ShortDiscoveryLimits());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto conn = provider.Conn(ctx);
  ASSERT_FALSE(conn);
  const std::string& message = conn.error().Message();
  EXPECT_TRUE(message.starts_with("ldap: no directory server could be used: dc00.corp.example:389: ")) << message;
  EXPECT_THAT(message, AllOf(HasSubstr("; dc09.corp.example:389: "), Not(HasSubstr("dc10.corp.example")),
                             Not(HasSubstr("dc13.corp.example")),
                             HasSubstr("; and 5 more, the last dc14.corp.example:389: "),
                             HasSubstr("resolve dc14.corp.example: the DNS server knows no address for it")));
  EXPECT_THAT(message, Not(HasSubstr("not tried")));
  EXPECT_THAT(dns.Log(), HasSubstr("query[A] dc14.corp.example"));
  EXPECT_THAT(logs.Text(), HasSubstr("found in DNS: dc00.corp.example:389, dc01.corp.example:389, "));
  EXPECT_THAT(logs.Text(), HasSubstr(", dc09.corp.example:389, and 5 more\n"));
}

// Targets whose addresses never come (the DNS server forwards their
// questions to one that never answers): the look-ups end together at the
// overall limit, and the servers after are not tried at all.
TEST(CandidateLimitsTest, TheAddressLookupsEndAtOneLimitForAll) {
  constexpr int kTargets = 20;
  ScriptedDNS upstream(ScriptedDNS::Mode::kSilent);
  DnsmasqFixture dns;
  for (int i = 0; i < kTargets; ++i) {
    dns.AddSRV(DomainControllersRecord(kLimitsDomain), fmt::format("dc{:02}.lost.example", i), 389, i, 0);
  }
  dns.Forward("lost.example", upstream.Address());
  ASSERT_EQ(dns.Start(), "");
  ConnectionLimits limits = ShortDiscoveryLimits();
  limits.dns = 200ms;
  limits.address_lookups = 1s;
  LDAPProvider provider = DiscoveringProvider({LoopbackDNS(dns.Port())}, limits);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto conn = provider.Conn(ctx);
  ASSERT_FALSE(conn);
  EXPECT_TRUE(conn.error().Is(net::ErrAddressLookupsSpent())) << conn.error().Message();
  EXPECT_THAT(conn.error().Message(),
              AllOf(HasSubstr("ldap: no directory server could be used: dc00.lost.example:389: "),
                    HasSubstr("resolve dc00.lost.example: DNS look-up of AAAA dc00.lost.example failed: " +
                              dns.Address() + ": no answer within 0.2 s"),
                    HasSubstr("the look-ups of the directory servers' addresses took their limit of 1 s in all"),
                    HasSubstr(" more not tried")));
  // Each question takes its 0.2 s (but the last, cut short): the 1 s of
  // them all reach the addresses of three targets at most.
  const std::vector<std::string> questions = upstream.Questions();
  const std::set<std::string> reached(questions.begin(), questions.end());
  EXPECT_LE(reached.size(), 3u);
  EXPECT_THAT(reached, Each(HasSubstr(".lost.example")));
}

}  // namespace
}  // namespace krel::provider
