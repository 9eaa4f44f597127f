// Where a Kerberos bind finds the KDCs of a realm no krb5.conf names: the
// realm's SRV records through the configured DNS server (dnsmasq on
// loopback), or the directory's hosts on port 88.
#include "provider/kdc_discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "support/dnsmasq_fixture.h"

namespace krel::provider {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace krel::testing;
using namespace std::chrono_literals;

constexpr auto kKDCLookUpLimit = 5s;

std::vector<std::string> KDCAddresses(const std::vector<kerberos::KDC>& kdcs) {
  std::vector<std::string> out;
  for (const kerberos::KDC& k : kdcs) out.push_back(net::HostPortText(k.host, k.port));
  return out;
}

net::RandomPick FirstOfEach() {
  return [](std::uint32_t) -> std::uint32_t { return 0; };
}

TEST(KDCDiscoveryTest, TheRealmOfAPrincipal) {
  const std::pair<std::string, std::string> cases[] = {
      {"krelsync$@PELLORAN.TEST", "PELLORAN.TEST"},
      {"ldap/dc1.corp.example@CORP.EXAMPLE", "CORP.EXAMPLE"},
      {"odd\\@name@CORP.EXAMPLE", "CORP.EXAMPLE"},
      {"odd\\@name", ""},
      {"krel-sync", ""},
  };
  for (const auto& [principal, realm] : cases) EXPECT_EQ(PrincipalRealm(principal), realm) << principal;
}

// Without srv_domain: each host of the candidates once, on port 88, for the
// principal's realm only (a trusted realm's KDCs are not the directory's).
TEST(KDCDiscoveryTest, TheDirectoryHostsServeThePrincipalsRealm) {
  config::LDAPCredentials c;
  c.principal = "krel-sync@CORP.EXAMPLE";
  const std::vector<Candidate> candidates = {
      {"dc1.corp.example", 636}, {"DC1.corp.example", 389}, {"fd00::10", 636}, {"dc2.corp.example", 636}};
  kerberos::KDCFinder find = DirectoryKDCs(c, candidates, kKDCLookUpLimit);
  auto own = find(base::Background(), "CORP.EXAMPLE");
  ASSERT_TRUE(own) << own.error().Message();
  EXPECT_THAT(KDCAddresses(*own), ElementsAre("dc1.corp.example:88", "[fd00::10]:88", "dc2.corp.example:88"));
  auto other = find(base::Background(), "TRUSTED.EXAMPLE");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->empty());
}

// With srv_domain: the realm's _kerberos._tcp records, asked of the
// configured server, in their RFC 2782 order, each target once; a realm
// without records is an error naming the record.
TEST(KDCDiscoveryTest, TheRealmsSRVRecordsThroughTheConfiguredServer) {
  DnsmasqFixture dns{"corp.example"};
  dns.AddSRV(KerberosRecord("CORP.EXAMPLE"), "dc2.corp.example", 88, 10, 0);
  dns.AddSRV(KerberosRecord("CORP.EXAMPLE"), "dc1.corp.example", 8888, 0, 0);
  ASSERT_EQ(dns.Start(), "");
  config::LDAPCredentials c;
  c.principal = "krel-sync@CORP.EXAMPLE";
  c.srv_domain = "corp.example";
  c.dns_servers = {config::HostPort{"127.0.0.1", dns.Port()}};
  kerberos::KDCFinder find = DirectoryKDCs(c, {{"ldap.corp.example", 636}}, kKDCLookUpLimit, FirstOfEach());
  auto found = find(base::Background(), "CORP.EXAMPLE");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_THAT(KDCAddresses(*found), ElementsAre("dc1.corp.example:8888", "dc2.corp.example:88"));
  auto none = find(base::Background(), "OTHER.CORP.EXAMPLE");
  ASSERT_FALSE(none);
  EXPECT_THAT(none.error().Message(), HasSubstr("_kerberos._tcp.OTHER.CORP.EXAMPLE"));
}

}  // namespace
}  // namespace krel::provider
