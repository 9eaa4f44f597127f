// Finding the domain controllers: the RFC 2782 order of SRV records, and the
// look-ups themselves against a real DNS server (dnsmasq) on loopback.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "provider/candidates.h"
#include "provider/host_addresses.h"
#include "provider/srv_lookup.h"
#include "support/dnsmasq_fixture.h"
#include "support/log_capture.h"

namespace krel::provider {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace krel::testing;
using namespace std::chrono_literals;

constexpr const char* kDomain = "corp.example";
constexpr const char* kSite = "Head-Office";
// Long enough for a loaded machine; a stall test waits for it to pass.
constexpr auto kDNSLimit = 5s;

std::vector<std::string> Addresses(const std::vector<Candidate>& candidates) {
  std::vector<std::string> out;
  for (const Candidate& c : candidates) out.push_back(c.Address());
  return out;
}

std::vector<std::string> Targets(const std::vector<SRVRecord>& records) {
  std::vector<std::string> out;
  for (const SRVRecord& r : records) out.push_back(r.target);
  return out;
}

// Picks the given numbers in turn, checking each bound it is asked for.
RandomPick Scripted(std::vector<std::pair<std::uint32_t, std::uint32_t>> bound_and_pick) {
  auto left = std::make_shared<std::deque<std::pair<std::uint32_t, std::uint32_t>>>(bound_and_pick.begin(),
                                                                                      bound_and_pick.end());
  return [left](std::uint32_t bound) -> std::uint32_t {
    if (left->empty()) {
      ADD_FAILURE() << "an unexpected draw up to " << bound;
      return 0;
    }
    auto [want_bound, pick] = left->front();
    left->pop_front();
    EXPECT_EQ(bound, want_bound);
    return pick;
  };
}

RandomPick Always(bool highest) {
  return [highest](std::uint32_t bound) { return highest ? bound : 0u; };
}

TEST(OrderSRVTest, PriorityFirstThenAWeightedDraw) {
  const std::vector<SRVRecord> records = {
      {10, 0, 389, "a"}, {0, 10, 389, "b"}, {0, 30, 389, "c"}, {10, 5, 389, "d"}, {20, 0, 389, "e"}};
  struct Case {
    std::string name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> draws;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // 15 falls in c's part of 0..40 (b takes 0..10): c, then b alone.
      {"the heavier one drawn", {{40, 15}, {10, 3}, {5, 4}, {0, 0}, {0, 0}}, {"c", "b", "d", "a", "e"}},
      // A draw that hits a running sum exactly takes that record.
      {"a draw on the boundary", {{40, 10}, {30, 0}, {5, 0}, {5, 5}, {0, 0}}, {"b", "c", "a", "d", "e"}},
      // Weight 0 goes first and is taken only by a draw of 0.
      {"weight 0 drawn by 0", {{40, 40}, {10, 10}, {5, 0}, {5, 1}, {0, 0}}, {"c", "b", "a", "d", "e"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Targets(OrderSRV(records, Scripted(c.draws))), ElementsAreArray(c.want));
  }
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // Three controllers: dc1 and dc2 share the first priority, dc1 with weight
  // 0; dc3 is the site's own, and also in the domain's list, last.
  void StartDNS() {
    dns_.AddSRV(DomainControllersRecord(kDomain), "dc1.corp.example", 3891, 0, 0);
    dns_.AddSRV(DomainControllersRecord(kDomain), "dc2.corp.example", 3892, 0, 100);
    dns_.AddSRV(DomainControllersRecord(kDomain), "dc3.corp.example", 3893, 10, 5);
    dns_.AddSRV(SiteControllersRecord(kSite, kDomain), "dc3.corp.example", 3893, 0, 100);
    dns_.AddHost("dc1.corp.example", {"127.0.0.1", "::1"});
    ASSERT_EQ(dns_.Start(), "");
  }

  config::LDAPCredentials Discovery(const std::string& site = "") const {
    config::LDAPCredentials c;
    c.srv_domain = kDomain;
    c.site = site;
    c.dns_servers = {config::HostPort{"127.0.0.1", dns_.Port()}};
    return c;
  }

  base::Result<std::vector<Candidate>> Find(const config::LDAPCredentials& c, const RandomPick& pick,
                                            std::chrono::milliseconds limit = kDNSLimit) const {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    return FindCandidates(ctx, c, limit, logger::Parameterized("LDAPProvider"), pick);
  }

  DnsmasqFixture dns_;
  LogCapture logs_;
};

TEST_F(DiscoveryTest, SiteFirstThenTheDomainByPriorityAndWeightWithoutRepeats) {
  StartDNS();
  config::LDAPCredentials ldaps = Discovery(kSite);
  ldaps.ldaps = true;
  config::LDAPCredentials global_catalog = ldaps;
  global_catalog.port = 3269;
  struct Case {
    std::string name;
    config::LDAPCredentials settings;
    bool highest_draw;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"heavier first", Discovery(kSite), true,
       {"dc3.corp.example:3893", "dc2.corp.example:3892", "dc1.corp.example:3891"}},
      {"weight 0 drawn", Discovery(kSite), false,
       {"dc3.corp.example:3893", "dc1.corp.example:3891", "dc2.corp.example:3892"}},
      {"no site", Discovery(), true, {"dc2.corp.example:3892", "dc1.corp.example:3891", "dc3.corp.example:3893"}},
      // The records' ports are those of plain LDAP; ldaps has its own.
      {"ldaps", ldaps, true, {"dc3.corp.example:636", "dc2.corp.example:636", "dc1.corp.example:636"}},
      {"ldaps on a set port", global_catalog, true,
       {"dc3.corp.example:3269", "dc2.corp.example:3269", "dc1.corp.example:3269"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = Find(c.settings, Always(c.highest_draw));
    ASSERT_TRUE(found) << found.error().Message();
    EXPECT_THAT(Addresses(*found), ElementsAreArray(c.want));
  }
  EXPECT_THAT(dns_.Log(), HasSubstr("query[SRV] _ldap._tcp.Head-Office._sites.dc._msdcs.corp.example"));
}

TEST_F(DiscoveryTest, AFailedLookupNamesTheRecord) {
  StartDNS();
  // A site without records of its own loses only its preference.
  auto unknown_site = Find(Discovery("Branch"), Always(true));
  ASSERT_TRUE(unknown_site) << unknown_site.error().Message();
  EXPECT_THAT(Addresses(*unknown_site),
              ElementsAre("dc2.corp.example:3892", "dc1.corp.example:3891", "dc3.corp.example:3893"));
  // dnsmasq answers a name of its local domain that has no records either
  // way: no such name, or the name without records of the type.
  EXPECT_THAT(logs_.Text(), HasSubstr("LDAPProvider.FindCandidates.site: DNS look-up of SRV "
                                      "_ldap._tcp.Branch._sites.dc._msdcs.corp.example: no "));
  EXPECT_THAT(logs_.Text(), HasSubstr(" (asked " + dns_.Address() + ")"));

  config::LDAPCredentials other = Discovery();
  other.srv_domain = "other.corp.example";
  auto none = Find(other, Always(true));
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Message(), HasSubstr("DNS look-up of SRV _ldap._tcp.dc._msdcs.other.corp.example: no "));
  EXPECT_THAT(none.error().Message(), HasSubstr(" (asked " + dns_.Address() + ")"));
}

// A server that takes the question and never answers: the look-up ends by
// its limit, saying which record it was after.
TEST_F(DiscoveryTest, ASilentServerEndsByTheLimit) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  config::LDAPCredentials c;
  c.srv_domain = kDomain;
  c.dns_servers = {config::HostPort{"127.0.0.1", ntohs(addr.sin_port)}};

  const auto start = std::chrono::steady_clock::now();
  auto found = Find(c, Always(true), 400ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().Message(),
              HasSubstr("DNS look-up of SRV _ldap._tcp.dc._msdcs.corp.example failed: 127.0.0.1:" +
                        std::to_string(ntohs(addr.sin_port)) + ": no answer within 0.4 s"));
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 10s);  // a bound on hanging, not a measure of speed
}

// More records than a UDP reply holds: the server says the reply was cut
// short and the look-up asks again over TCP.
TEST_F(DiscoveryTest, ALongAnswerComesOverTCP) {
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    const std::string target = fmt::format("domain-controller-number-{:02}.corp.example", i);
    dns_.AddSRV(DomainControllersRecord(kDomain), target, 389, i, 0);
    want.push_back(target + ":389");
  }
  ASSERT_EQ(dns_.Start(), "");
  auto found = Find(Discovery(), Always(true));
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_THAT(Addresses(*found), ElementsAreArray(want));
}

TEST_F(DiscoveryTest, NamesResolveThroughTheConfiguredServerIPv6First) {
  StartDNS();
  const std::vector<SocketAddress> servers = {*SocketAddress::FromIP("127.0.0.1", dns_.Port())};
  HostResolver resolve = DNSHostResolver(servers, kDNSLimit);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  struct Case {
    std::string host;
    std::vector<std::string> want;  // empty: an error naming the host
  };
  const Case cases[] = {
      {"dc1.corp.example", {"[::1]:389", "127.0.0.1:389"}},
      {"127.0.0.1", {"127.0.0.1:389"}},
      {"nowhere.corp.example", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    auto addresses = resolve(ctx, c.host, 389);
    if (c.want.empty()) {
      ASSERT_FALSE(addresses);
      EXPECT_THAT(addresses.error().Message(), HasSubstr("resolve " + c.host + ": "));
      continue;
    }
    ASSERT_TRUE(addresses) << addresses.error().Message();
    std::vector<std::string> got;
    for (const SocketAddress& a : *addresses) got.push_back(a.Text());
    EXPECT_THAT(got, ElementsAreArray(c.want));
  }
}

}  // namespace
}  // namespace krel::provider
