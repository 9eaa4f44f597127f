// Several domain controllers, through the built binary: a list of hosts with
// dead ones before the live ones, a server killed in the middle of the read,
// a wrong password, controllers found through DNS (dnsmasq) and a name with a
// dead address, and check-connect-ldap over every candidate. Real slapd
// servers with the same users, all on loopback.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "net/srv_lookup.h"
#include "provider/controller_records.h"
#include "support/connector_config.h"
#include "support/dnsmasq_fixture.h"
#include "support/eventually.h"
#include "support/scripted_dns.h"
#include "support/fake_integration_api.h"
#include "support/file_facts.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/prometheus_text.h"
#include "support/raw_listener.h"
#include "support/slapd_fixture.h"
#include "support/tcp_relay.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace krel::testing;
using namespace std::chrono_literals;

// At a hundred users a page this is four full pages and one of 50, so a cut in the second page
// leaves most of the read still to do.
constexpr int kUsers = 450;  // five pages
constexpr const char* kFailoverToken = "failover-token-secret";
// The dead servers' waits last this long, so that no test waits for the
// binary's own limits (30 s and more).
constexpr const char* kShortDirectoryLimits = "connect=1000,handshake=1000,bind=1000,response=5000,dns=2000";

// The same text serves as a hosts entry in the configuration and as the server's name in the
// expected log lines and metric labels.
std::string At(std::uint16_t port) { return fmt::format("127.0.0.1:{}", port); }

// Builds a YAML list on one line, with the comma put before each host but the first: "a:1" and
// "b:2" give hosts: ["a:1", "b:2"].
std::string HostsKey(const std::vector<std::string>& hosts) {
  std::string out;
  for (const std::string& h : hosts) out += (out.empty() ? "" : ", ") + ("\"" + h + "\"");
  return "hosts: [" + out + "]\n";
}

class FailoverCliTest : public ::testing::Test {
 protected:
  // Both servers get the same users, so a snapshot read from either one must look the same.
  // LogConnections comes before Start because Contacted later searches the server log. The
  // configuration is made for first_; tests that need other servers replace the choice through
  // ldap_extra.
  void SetUp() override {
    for (SlapdFixture* s : {&first_, &second_}) {
      s->AddUsers(1, kUsers);
      s->LogConnections();
      ASSERT_EQ(s->Start(), "");
    }
    config_ = ReaderConfig(first_);
    config_.key = SharedRSAKey();
    config_.searching = UsersSearching();
    config_.extra = fmt::format("integration:\n  uri: {}\n  token: {}\nmetrics:\n  textfile: {}\n",
                                api_.URL("/upload"), kFailoverToken, dir_.File("metrics.prom"));
    // Gives the fake API the private key that matches config_.key, so that it records each part
    // with its opened content. ReceivedIds depends on this.
    api_.SetEnvelopeOpener(
        [](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
  }

  std::unique_ptr<Process> Start(const std::string& command) {
    ProcessOptions options = ConnectorOptions();
    options.env["LOG_LEVEL"] = "0";
    options.env["KREL_DIRECTORY_LIMITS_MS"] = limits_;
    options.cwd = dir_.Dir().string();
    return std::make_unique<Process>(ConnectorBinary(),
                                     std::vector<std::string>{command, "-config", config_.Write(dir_)}, options);
  }
  ProcessResult Run(const std::string& command) { return Start(command)->Wait(); }

  std::string limits_ = kShortDirectoryLimits;

  // The uids of every user the receiver got, over all packages, sorted.
  std::vector<std::string> ReceivedIds() const {
    std::vector<std::string> ids;
    for (const RecordedRequest& r : api_.Requests()) {
      for (const RecordedPart& part : r.parts) {
        EXPECT_TRUE(part.opened && *part.opened);
        if (!part.opened || !*part.opened) continue;
        auto view = sync::ReadPackage(**part.opened);
        EXPECT_TRUE(view) << view.error().Message();
        if (!view) continue;
        for (const std::string& line : view->records) ids.push_back(line.substr(0, line.find(';')));
      }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // Exactly one snapshot holding every user once.
  void ExpectOneCompleteSnapshot() const {
    // Two counts are needed: 449 different users with one sent twice still make 450 ids, but just
    // 449 in the set. The API keeps requests over all runs of a test, so this holds only while a
    // single synchronisation has been sent.
    std::vector<std::string> ids = ReceivedIds();
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kUsers));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), static_cast<std::size_t>(kUsers));
  }

  // An unreadable metrics text also gives nullopt, so a check that a series is absent means
  // something only beside one that finds a value in the same file.
  std::optional<double> Metric(const std::string& series) const {
    auto text = ParsePrometheusText(FileContent(dir_.File("metrics.prom")));
    if (!text) return std::nullopt;
    return text->Value(series);
  }

  // Whether a client asked `s` anything: the fixture's own probes at its
  // start only connect.
  static bool Contacted(const SlapdFixture& s) { return s.ServerLog().find(" op=") != std::string::npos; }

  TempDir dir_;
  SlapdFixture first_;
  SlapdFixture second_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

TEST_F(FailoverCliTest, DeadServersBeforeTheLiveOnesAreEachNamedAndPassed) {
  RawListener silent;  // accepts, never answers
  const auto refused = static_cast<std::uint16_t>(FreeLoopbackPort());
  const auto silent_port = static_cast<std::uint16_t>(silent.Port());
  // The order makes exactly two changes of server: from the refused port to the silent one, and
  // from there to first_. Since first_ answers, second_ must stay untouched, and the failover
  // counter must read 2.
  config_.ldap_extra = HostsKey({At(refused), At(silent_port), At(first_.Port()), At(second_.Port())});
  ProcessResult r = Run("sync-once");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr("data has been sent\n"));
  EXPECT_THAT(r.out, HasSubstr(fmt::format("[ERRO] LDAPProvider.failover: {}: LDAP Result Code -1 \"Can't contact "
                                           "LDAP server\": connect to {}: Connection refused; trying {}\n",
                                           At(refused), At(refused), At(silent_port))));
  // The silent server does accept the TCP connection, so it fails by running out of the one second
  // set in kShortDirectoryLimits and not by a refused connect.
  EXPECT_THAT(r.out, HasSubstr(fmt::format("[ERRO] LDAPProvider.failover: {}: ldap: no response within 1 s; trying {}\n",
                                           At(silent_port), At(first_.Port()))));
  EXPECT_THAT(r.out, HasSubstr("[INFO] LDAPProvider.Scan: reading from " + At(first_.Port()) + "\n"));
  ExpectOneCompleteSnapshot();
  EXPECT_FALSE(Contacted(second_));
  EXPECT_EQ(Metric("krel_ad_connector_directory_failovers_total"), 2);
  EXPECT_EQ(Metric("krel_ad_connector_directory_server_info{server=\"" + At(first_.Port()) + "\"}"), 1);
  EXPECT_THAT(r.out, Not(HasSubstr(SlapdFixture::kReaderPassword)));
}

// The serving slapd dies after the first pages of the read: the read starts
// again on the other, and the receiver gets one snapshot with every user once.
TEST_F(FailoverCliTest, TheServingServerKilledHalfWay) {
  // A page of a hundred users is some 12 KiB (uid, mail and cn, what the
  // mapping reads): inside the second page.
  TcpRelay relay(first_.Port(), 18 * 1024, TcpRelay::Mode::kHold);
  config_.ldap_extra = HostsKey({At(relay.Port()), At(second_.Port())});
  auto process = Start("sync-once");
  std::jthread killer([&](std::stop_token stop) {
    // Until the run ends, whichever comes first.
    Eventually([&] { return stop.stop_requested() || relay.Cut(); }, 10min);
    if (relay.Cut()) first_.Kill();
  });
  ProcessResult r = process->Wait();
  killer.request_stop();
  killer.join();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(relay.Cut());
  EXPECT_THAT(r.out, HasSubstr("[INFO] LDAPProvider.Scan: reading from " + At(relay.Port()) + "\n"));
  EXPECT_THAT(r.out, HasSubstr("[ERRO] LDAPProvider.Scan.failover: " + At(relay.Port()) + ": the read was cut off: "));
  EXPECT_THAT(r.out, HasSubstr("[INFO] LDAPProvider.Scan: reading from " + At(second_.Port()) + "\n"));
  ExpectOneCompleteSnapshot();
  EXPECT_EQ(Metric("krel_ad_connector_directory_failovers_total"), 1);
  EXPECT_EQ(Metric("krel_ad_connector_directory_server_info{server=\"" + At(second_.Port()) + "\"}"), 1);
  EXPECT_EQ(Metric("krel_ad_connector_directory_server_info{server=\"" + At(relay.Port()) + "\"}"), std::nullopt);
}

// A read cut off with no server left to try: the run says how far the read
// got and that nothing was sent, and the receiver indeed got nothing.
TEST_F(FailoverCliTest, ACutOffReadWithNoServerLeftSaysNothingWasSent) {
  struct Case {
    std::string name;
    bool two_servers;  // both cut: the second read is the one that ends the run
  };
  for (const Case& c : {Case{"one server", false}, Case{"the second server after the first", true}}) {
    SCOPED_TRACE(c.name);
    // Past the first page of a hundred users (some 12 KiB), inside the second.
    TcpRelay cut_first(first_.Port(), 18 * 1024);
    TcpRelay cut_second(second_.Port(), 18 * 1024);
    std::vector<std::string> hosts = {At(cut_first.Port())};
    if (c.two_servers) hosts.push_back(At(cut_second.Port()));
    config_.ldap_extra = HostsKey(hosts);
    ProcessResult r = Run("sync-once");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    const std::string said = "; the read was cut off after ";
    const std::size_t at = r.out.find(said);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::size_t count_end = r.out.find(' ', at + said.size());
    const int entries = std::stoi(r.out.substr(at + said.size(), count_end - at - said.size()));
    EXPECT_GT(entries, 0);
    EXPECT_LT(entries, kUsers);
    const std::string rest = " entries with no other server to try, and nothing was sent\n";
    EXPECT_EQ(r.out.substr(count_end, rest.size()), rest) << r.out;
    EXPECT_EQ(api_.RequestCount(), 0u);
  }
}

// Refused credentials would be refused by every controller, and each try
// counts towards locking the account out: the second is never asked.
TEST_F(FailoverCliTest, AWrongPasswordNeverReachesTheSecondServer) {
  config_.password = "not-the-password";
  config_.ldap_extra = HostsKey({At(first_.Port()), At(second_.Port())});
  ProcessResult r = Run("sync-once");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.out, HasSubstr("LDAP Result Code 49 \"Invalid credentials\""));
  EXPECT_THAT(r.out, Not(HasSubstr("LDAPProvider.failover")));
  EXPECT_TRUE(Contacted(first_));
  // This has to stand before check-connect-ldap runs, which does talk to the second server and
  // adds to the same log.
  EXPECT_FALSE(Contacted(second_)) << second_.ServerLog();
  EXPECT_EQ(api_.RequestCount(), 0u);

  // check-connect-ldap looks at the second too, without a bind.
  ProcessResult check = Run("check-connect-ldap");
  EXPECT_EQ(check.exit_code, 1) << check.out;
  EXPECT_THAT(check.out, HasSubstr("[INFO] CheckConnLDAP: " + At(second_.Port()) +
                                   ": connect ok, TLS none, bind skipped (a server before refused the credentials), "));
  // The log covers both runs, so neither the synchronisation nor the check may have sent a bind
  // here.
  EXPECT_THAT(second_.ServerLog(), Not(HasSubstr("BIND dn=")));
  for (const ProcessResult* p : {&r, &check}) EXPECT_THAT(p->out, Not(HasSubstr("not-the-password")));
}

TEST_F(FailoverCliTest, CheckConnectLDAPShowsEveryCandidate) {
  RawListener silent;
  const auto refused = static_cast<std::uint16_t>(FreeLoopbackPort());
  const auto silent_port = static_cast<std::uint16_t>(silent.Port());
  // A live server stands in second place and again in fourth, with a silent one between them. This
  // shows that the command goes on after its first success and after a failure alike.
  config_.ldap_extra = HostsKey({At(refused), At(first_.Port()), At(silent_port), At(second_.Port())});
  ProcessResult r = Run("check-connect-ldap");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // The dashes mark steps that were not reached. The silent server below gets further: its connect
  // is ok and its bind fails.
  EXPECT_THAT(r.out, HasSubstr(fmt::format("[ERRO] CheckConnLDAP: {}: connect failed (LDAP Result Code -1 \"Can't "
                                           "contact LDAP server\": connect to {}: Connection refused), TLS -, bind -, ",
                                           At(refused), At(refused))));
  EXPECT_THAT(r.out, HasSubstr("[INFO] CheckConnLDAP: " + At(first_.Port()) + ": connect ok, TLS none, bind ok, "));
  EXPECT_THAT(r.out, HasSubstr("[ERRO] CheckConnLDAP: " + At(silent_port) +
                               ": connect ok, TLS none, bind failed (ldap: no response within 1 s), "));
  EXPECT_THAT(r.out, HasSubstr("[INFO] CheckConnLDAP: " + At(second_.Port()) + ": connect ok, TLS none, bind ok, "));
  EXPECT_THAT(r.out, HasSubstr("[INFO] CheckConnLDAP: 1) DN:\"dc=pelloran,dc=local\""));
  EXPECT_TRUE(r.out.ends_with("successful connection to ldap\n")) << r.out;

  // With no live candidate left the command must fail, though the silent one still shows a good
  // connect.
  config_.ldap_extra = HostsKey({At(refused), At(silent_port)});
  ProcessResult none = Run("check-connect-ldap");
  EXPECT_EQ(none.exit_code, 1) << none.out;
  EXPECT_THAT(none.out, HasSubstr("[ERRO] CheckConnLDAP: " + At(silent_port) + ": connect ok, TLS none, bind failed"));
  EXPECT_THAT(none.out, Not(HasSubstr("successful connection to ldap")));
}

// The domain's controllers from a real DNS server: the site's first, then
// the domain's by priority, passing a dead one; the names resolve through
// the same server, dc1's to a dead ::1 before its live 127.0.0.1.
TEST_F(FailoverCliTest, ControllersFoundThroughDNS) {
  const auto refused = static_cast<std::uint16_t>(FreeLoopbackPort());
  DnsmasqFixture dns;
  const std::string domain = provider::DomainControllersRecord("corp.example");
  // The numbers after the port are priority and weight. The priorities 0, 10 and 20 all differ,
  // which fixes the order as dc0, dc1, dc2; weight matters just between records of equal priority.
  dns.AddSRV(domain, "dc0.corp.example", refused, 0, 100);
  dns.AddSRV(domain, "dc1.corp.example", first_.Port(), 10, 50);
  dns.AddSRV(domain, "dc2.corp.example", second_.Port(), 20, 0);
  dns.AddSRV(provider::SiteControllersRecord("Head-Office", "corp.example"), "dc2.corp.example", second_.Port(), 0,
             10);
  dns.AddHost("dc0.corp.example", {"127.0.0.1"});
  dns.AddHost("dc1.corp.example", {"::1", "127.0.0.1"});
  dns.AddHost("dc2.corp.example", {"127.0.0.1"});
  ASSERT_EQ(dns.Start(), "");
  const std::string discovery = fmt::format("srv_domain: corp.example\ndns_server: {}\n", dns.Address());
  // Servers found through DNS are logged by the name and port of their record, not by the address
  // the name resolves to.
  const std::string dc0 = fmt::format("dc0.corp.example:{}", refused);
  const std::string dc1 = fmt::format("dc1.corp.example:{}", first_.Port());
  const std::string dc2 = fmt::format("dc2.corp.example:{}", second_.Port());

  config_.ldap_extra = discovery;
  ProcessResult domain_wide = Run("sync-once");
  ASSERT_EQ(domain_wide.exit_code, 0) << domain_wide.out;
  EXPECT_THAT(domain_wide.out, HasSubstr("[ERRO] LDAPProvider.failover: " + dc0 + ": "));
  EXPECT_THAT(domain_wide.out, HasSubstr("; trying " + dc1 + "\n"));
  EXPECT_THAT(domain_wide.out, HasSubstr("[INFO] LDAPProvider.Scan: reading from " + dc1 + "\n"));
  ExpectOneCompleteSnapshot();
  // Shows that the controller's name itself was looked up at this server and not through the
  // host's own resolver.
  EXPECT_THAT(dns.Log(), HasSubstr("query[AAAA] dc1.corp.example"));

  ProcessResult check = Run("check-connect-ldap");
  ASSERT_EQ(check.exit_code, 0) << check.out;
  const std::size_t at0 = check.out.find("CheckConnLDAP: " + dc0 + ": connect failed");
  const std::size_t at1 = check.out.find("CheckConnLDAP: " + dc1 + ": connect ok");
  const std::size_t at2 = check.out.find("CheckConnLDAP: " + dc2 + ": connect ok");
  // npos is the largest value of its type, so a missing dc0 or dc1 line already breaks the chain
  // of comparisons. A missing dc2 line would pass as the last one, hence the extra check.
  EXPECT_TRUE(at0 < at1 && at1 < at2 && at2 != std::string::npos) << check.out;

  // The site's record puts dc2 first although it is last by the domain's priorities, so the read
  // starts there and dc0 is not tried. The snapshot is not counted again, since the API now holds
  // the requests of two runs.
  config_.ldap_extra = discovery + "site: Head-Office\n";
  ProcessResult site = Run("sync-once");
  ASSERT_EQ(site.exit_code, 0) << site.out;
  EXPECT_THAT(site.out, HasSubstr("[INFO] LDAPProvider.Scan: reading from " + dc2 + "\n"));
  EXPECT_THAT(site.out, Not(HasSubstr("LDAPProvider.failover")));
  EXPECT_EQ(Metric("krel_ad_connector_directory_server_info{server=\"" + dc2 + "\"}"), 1);
}

// The first of two DNS servers never answers: the run reads from the
// controller the second one names, and waits for the first only once. A
// domain whose many controllers' names never resolve (their questions go to
// a server that never answers): check-connect-ldap stops at the limit for
// all the address look-ups and says how many servers it did not try.
TEST_F(FailoverCliTest, DiscoveryPastASilentDNSServerAndWithinItsOverallLimit) {
  ScriptedDNS silent(ScriptedDNS::Mode::kSilent);
  DnsmasqFixture dns;
  const std::string domain = provider::DomainControllersRecord("corp.example");
  dns.AddSRV(domain, "dc1.corp.example", first_.Port(), 0, 100);
  dns.AddHost("dc1.corp.example", {"127.0.0.1"});
  ASSERT_EQ(dns.Start(), "");
  config_.ldap_extra =
      fmt::format("srv_domain: corp.example\ndns_server: [{}, {}]\n", silent.Address(), dns.Address());
  ProcessResult r = Run("sync-once");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, HasSubstr(fmt::format("[INFO] LDAPProvider.Scan: reading from dc1.corp.example:{}\n",
                                           first_.Port())));
  ExpectOneCompleteSnapshot();
  EXPECT_EQ(silent.Questions(), std::vector<std::string>(2, domain));

  constexpr int kLost = 20;
  ScriptedDNS upstream(ScriptedDNS::Mode::kSilent);
  DnsmasqFixture lost;
  for (int i = 0; i < kLost; ++i) lost.AddSRV(domain, fmt::format("dc{:02}.lost.example", i), 389, i, 0);
  lost.Forward("lost.example", upstream.Address());
  ASSERT_EQ(lost.Start(), "");
  limits_ = "connect=1000,dns=200,addresses=1000";
  config_.ldap_extra = fmt::format("srv_domain: corp.example\ndns_server: {}\n", lost.Address());
  ProcessResult check = Run("check-connect-ldap");
  EXPECT_EQ(check.exit_code, 1) << check.out;
  EXPECT_THAT(check.out, HasSubstr("[ERRO] CheckConnLDAP: dc00.lost.example:389: connect failed ("));
  EXPECT_THAT(check.out, HasSubstr("the look-ups of the directory servers' addresses took their limit of 1 s in all"));
  EXPECT_THAT(check.out, HasSubstr(" more not tried"));
  EXPECT_THAT(check.out, Not(HasSubstr("dc19.lost.example")));
}

}  // namespace
}  // namespace krel::task
