// Names resolved through a configured DNS server (dnsmasq on loopback)
// instead of the system's resolver.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "net/host_addresses.h"
#include "support/dnsmasq_fixture.h"

namespace krel::net {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using namespace krel::testing;
using namespace std::chrono_literals;

// Long enough for a loaded machine.
constexpr auto kDNSLimit = 5s;

// The host is registered with its IPv4 address first and expected back with IPv6 first, and the
// matcher compares in order, so the order is tested along with the addresses.
TEST(DNSHostResolverTest, NamesResolveThroughTheConfiguredServerIPv6First) {
  DnsmasqFixture dns;
  dns.AddHost("dc1.corp.example", {"127.0.0.1", "::1"});
  // An empty string means the server started; any other text ends the test here and is shown in
  // the failure.
  ASSERT_EQ(dns.Start(), "");
  const std::vector<SocketAddress> servers = {*SocketAddress::FromIP("127.0.0.1", dns.Port())};
  HostResolver resolve = DNSHostResolver(servers, kDNSLimit);
  // Nothing cancels this context during the test, so it is not what ends a look-up.
  auto [ctx, cancel] = base::WithCancel(base::Background());
  struct Case {
    std::string host;
    std::vector<std::string> want;  // empty: an error naming the host
  };
  // The literal address was never given to the server, yet comes back as itself with the port. An
  // unknown name is an error here, where AddressRecords gives an empty list.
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
}  // namespace krel::net
