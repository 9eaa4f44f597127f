// Several directory servers: which failures of one move on to the next, every
// address of a name, and a read cut off half-way that starts again on the
// next server. Real slapd servers, and peers that refuse, stay silent or
// answer a bind with a chosen result, all on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "provider/ldap.h"
#include "provider/server_failure.h"
#include "support/dnsmasq_fixture.h"
#include "support/eventually.h"
#include "support/full_backlog_listener.h"
#include "support/ldap_wire.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/raw_listener.h"
#include "support/scan_outcome.h"
#include "support/slapd_fixture.h"
#include "support/tcp_relay.h"

namespace krel::provider {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace krel::testing;
using namespace std::chrono_literals;

// Each wait that a dead server leaves the client in lasts this long.
constexpr ConnectionLimits kShortFailoverLimits{500ms, 500ms, 2s, 500ms, 2s};
constexpr int kUsers = 450;  // five pages
const std::vector<SearchParams> kUsersSearch = {{{SlapdFixture::kUsersDN}, {"(objectClass=inetOrgPerson)"}, 0}};

// Answers every bind with `code`, as a server that is busy (51), unavailable
// (52) or refuses the credentials (49) does.
RawListener::Responder AnswerBinds(int code) {
  return [code](std::string& unanswered) -> std::string {
    std::string out;
    std::size_t used = 0;
    for (const LDAPMessageHead& m : ReadLDAPMessages(unanswered)) {
      used += m.size;
      if (m.op == kLDAPBindRequest) out += BindResponse(m.id, code, "scripted answer");
    }
    unanswered.erase(0, used);
    return out;
  };
}

using ReadResult = ScanOutcome;

ReadResult ReadAll(const LDAPProvider& provider) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  return ReadScan(provider, kUsersSearch, ctx);
}

std::set<std::string> Distinct(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

class FailoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (SlapdFixture* s : {&first_, &second_}) {
      s->AddUsers(1, kUsers);
      s->LogConnections();
      ASSERT_EQ(s->Start(), "");
    }
  }

  // Whether a client asked the second server anything: the fixture's own
  // probes at its start only connect.
  bool SecondContacted() const { return second_.ServerLog().find(" op=") != std::string::npos; }

  // Root credentials for the hosts "127.0.0.1:<port>", in order.
  LDAPProvider Provider(const std::vector<std::uint16_t>& ports) const {
    config::LDAPCredentials c = first_.Credentials();
    for (std::uint16_t p : ports) c.hosts.push_back({SlapdFixture::kHost, p});
    LDAPProvider provider(c);
    provider.SetLimits(kShortFailoverLimits);
    return provider;
  }

  static std::string At(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

  SlapdFixture first_;
  SlapdFixture second_;
  LogCapture logs_;
};

// Whether a failure of the first server moves the run on to the second. The
// second stands behind a relay that counts who comes.
TEST_F(FailoverTest, WhatMovesOnToTheNextServer) {
  struct Case {
    std::string name;
    std::function<std::uint16_t()> start;  // the first server; its port
    bool moves_on;
    std::string error;  // a part of the first server's error
  };
  std::unique_ptr<RawListener> listener;
  std::unique_ptr<FullBacklogListener> backlog;
  auto answering = [&](int code) {
    return [&, code] {
      listener = std::make_unique<RawListener>(AnswerBinds(code));
      return static_cast<std::uint16_t>(listener->Port());
    };
  };
  const Case cases[] = {
      {"refused", [] { return static_cast<std::uint16_t>(FreeLoopbackPort()); }, true, "Connection refused"},
      {"never accepts",
       [&] {
         backlog = std::make_unique<FullBacklogListener>();
         return backlog->Port();
       },
       true, "within 500 ms"},
      {"accepts and never answers",
       [&] {
         listener = std::make_unique<RawListener>();
         return static_cast<std::uint16_t>(listener->Port());
       },
       true, "ldap: no response within 0.5 s"},
      {"busy", answering(51), true, "LDAP Result Code 51"},
      {"unavailable", answering(52), true, "LDAP Result Code 52"},
      {"credentials refused", answering(49), false, "LDAP Result Code 49"},
      {"unwilling to perform", answering(53), false, "LDAP Result Code 53"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TcpRelay relay(second_.Port(), UINT64_MAX);
    const std::uint16_t dead = c.start();
    ReadResult r = ReadAll(Provider({dead, relay.Port()}));
    if (c.moves_on) {
      EXPECT_FALSE(r.err) << r.err.Message();
      EXPECT_EQ(Distinct(r.dns_after_last_restart).size(), static_cast<std::size_t>(kUsers));
      EXPECT_EQ(r.servers, std::vector<std::string>{At(relay.Port())});
      EXPECT_EQ(r.failovers, 1);
      EXPECT_THAT(logs_.Text(), HasSubstr("LDAPProvider.failover: " + At(dead) + ": "));
      EXPECT_THAT(logs_.Text(), HasSubstr("; trying " + At(relay.Port())));
      EXPECT_THAT(logs_.Text(), HasSubstr("LDAPProvider.Scan: reading from " + At(relay.Port())));
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_THAT(r.err.Message(), HasSubstr(c.error));
      EXPECT_EQ(relay.Connections(), 0) << "the second server was asked after " << r.err.Message();
      EXPECT_EQ(r.failovers, 0);
    }
    if (c.moves_on) {
      EXPECT_THAT(logs_.Text(), HasSubstr(c.error));
    }
  }
}

// An untrusted certificate is the same on every controller: the run stops
// at the first, although the second would be trusted.
TEST_F(FailoverTest, AnUntrustedCertificateDoesNotMoveOn) {
  ScopedCertFile trust(second_.CAFile());
  config::LDAPCredentials c = first_.Credentials();
  c.ldaps = true;
  c.hosts = {{SlapdFixture::kHost, first_.LDAPSPort()}, {SlapdFixture::kHost, second_.LDAPSPort()}};
  LDAPProvider provider(c);
  provider.SetLimits(kShortFailoverLimits);
  ReadResult r = ReadAll(provider);
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Message(), HasSubstr("ldap: the directory's certificate was refused"));
  EXPECT_EQ(r.failovers, 0);
  EXPECT_FALSE(SecondContacted()) << second_.ServerLog();
}

TEST_F(FailoverTest, WhenEveryServerFailsEachIsNamedWithItsReason) {
  RawListener silent;
  const auto refused = static_cast<std::uint16_t>(FreeLoopbackPort());
  ReadResult r = ReadAll(Provider({refused, static_cast<std::uint16_t>(silent.Port())}));
  ASSERT_TRUE(r.err);
  EXPECT_THAT(r.err.Message(), HasSubstr("ldap: no directory server could be used: " + At(refused) + ": "));
  EXPECT_THAT(r.err.Message(),
              HasSubstr("; " + At(static_cast<std::uint16_t>(silent.Port())) + ": ldap: no response within 0.5 s"));
  EXPECT_TRUE(TryNextServer(r.err));
}

// A name with two addresses, one dead: the connection is made to the live
// one within the name's connect limit, also when the dead one never answers
// (it gets only its share of the limit).
TEST_F(FailoverTest, EveryAddressOfANameIsTried) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "::1 never answers" : "::1 refuses");
    std::unique_ptr<FullBacklogListener> backlog;
    if (silent) backlog = std::make_unique<FullBacklogListener>("::1", first_.Port());
    std::atomic<bool> waited_on_ipv6{false};
    std::jthread watcher([&](std::stop_token stop) {
      if (!backlog) return;
      (void)Eventually([&] { return stop.stop_requested() || (waited_on_ipv6 = backlog->ConnectWaiting()); });
    });
    DnsmasqFixture dns;
    dns.AddHost("dc1.corp.example", {"::1", "127.0.0.1"});
    ASSERT_EQ(dns.Start(), "");
    config::LDAPCredentials c = first_.Credentials();
    c.hosts = {{"dc1.corp.example", first_.Port()}};
    c.dns_servers = {config::HostPort{"127.0.0.1", dns.Port()}};
    LDAPProvider provider(c);
    ConnectionLimits limits = kShortFailoverLimits;
    limits.connect = 2s;
    provider.SetLimits(limits);
    ReadResult r = ReadAll(provider);
    EXPECT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.servers, std::vector<std::string>{fmt::format("dc1.corp.example:{}", first_.Port())});
    watcher.request_stop();
    watcher.join();
    if (silent) {
      EXPECT_TRUE(waited_on_ipv6) << "::1 was not tried first";
    }
  }
}

// The server stops during the read, inside the second page: the read starts
// again from the first page on the next server and delivers every user once
// after the restart. A second loss, with no server left, ends the read.
TEST_F(FailoverTest, ACutOffReadStartsAgainOnTheNextServer) {
  struct Case {
    std::string name;
    TcpRelay::Mode mode;
    bool kill_first;  // the server itself is killed while the relay holds (last: it stays dead)
  };
  const Case cases[] = {
      {"the connection is cut", TcpRelay::Mode::kCut, false},
      {"the server goes silent: the page limit", TcpRelay::Mode::kStall, false},
      {"the server is killed", TcpRelay::Mode::kHold, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A page of a hundred users is some 40 KiB: past the bind and the first
    // page, inside the second.
    TcpRelay cut(first_.Port(), 60 * 1024, c.mode);
    std::jthread killer([&](std::stop_token stop) {
      if (!c.kill_first) return;
      (void)Eventually([&] { return stop.stop_requested() || cut.Cut(); });
      if (cut.Cut()) first_.Kill();
    });
    ReadResult r = ReadAll(Provider({cut.Port(), second_.Port()}));
    killer.request_stop();
    killer.join();
    EXPECT_FALSE(r.err) << r.err.Message();
    EXPECT_EQ(r.restarts, 1);
    EXPECT_EQ(r.dns_after_last_restart.size(), static_cast<std::size_t>(kUsers));
    EXPECT_EQ(Distinct(r.dns_after_last_restart).size(), static_cast<std::size_t>(kUsers));
    EXPECT_EQ(r.servers, (std::vector<std::string>{At(cut.Port()), At(second_.Port())}));
    EXPECT_EQ(r.failovers, 1);
    EXPECT_THAT(logs_.Text(), HasSubstr("LDAPProvider.Scan.failover: " + At(cut.Port()) + ": the read was cut off: "));
  }
}

// At most one read per server: a second loss with no server left ends the
// read with the failure.
TEST_F(FailoverTest, ASecondCutOffWithNoServerLeftEndsTheRead) {
  TcpRelay cut_first(first_.Port(), 60 * 1024);
  TcpRelay cut_second(second_.Port(), 60 * 1024);
  ReadResult r = ReadAll(Provider({cut_first.Port(), cut_second.Port()}));
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(TryNextServer(r.err)) << r.err.Message();
  EXPECT_EQ(r.restarts, 1);
  EXPECT_EQ(cut_first.Connections(), 1);
  EXPECT_EQ(cut_second.Connections(), 1);
}

}  // namespace
}  // namespace krel::provider
