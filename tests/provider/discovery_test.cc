// Finding the domain controllers: the look-ups of their SRV records against a
// real DNS server (dnsmasq) on loopback.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "provider/candidates.h"
#include "net/srv_lookup.h"
#include "provider/controller_records.h"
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

net::RandomPick Always(bool highest) {
  return [highest](std::uint32_t bound) { return highest ? bound : 0u; };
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

  base::Result<std::vector<Candidate>> Find(const config::LDAPCredentials& c, const net::RandomPick& pick,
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

}  // namespace
}  // namespace krel::provider
