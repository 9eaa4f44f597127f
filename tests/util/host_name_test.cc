#include "util/host_name.h"

#include <gtest/gtest.h>

#include <string_view>

namespace krel::util {
namespace {

TEST(HostNameTest, NamesAndAddressesAgainstPlaceholdersAndJunk) {
  struct Case {
    const char* text;
    bool host;
  };
  const Case cases[] = {
      {"dc01.example.com", true},
      {"DC01", true},
      {"127.0.0.1", true},
      {"ad_dc-2.corp.local", true},
      {"[::1]", true},
      {"[fe80::1]", true},
      {"bücher.example", true},
      {"<dc01.example.com>", false},
      {"", false},
      {"dc01 .example.com", false},
      {"dc01.example.com:389", false},
      {"ldap://dc01", false},
      {"::1", true},
      {"fd00::10", true},
      {":::1", false},
      {"[not-an-address]", false},
      {"dc01/x", false},
      {"\"dc01\"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHostName(c.text), c.host) << c.text;
  // An address with a NUL and more after it (a KDC name from a DNS reply).
  using namespace std::string_view_literals;
  EXPECT_FALSE(IsHostName("fd00::3\0;"sv));
  EXPECT_FALSE(IsHostName("[fd00::3\0;]"sv));
}

TEST(HostNameTest, TheHostOfAURL) {
  struct Case {
    const char* url;
    const char* host;
  };
  // User info ends at the last @, so p@ss stays part of the password. The scheme may be missing,
  // and an empty authority gives an empty host.
  const Case cases[] = {
      {"https://krel.example.com/api/upload", "krel.example.com"},
      {"https://user:p@ss@krel.example.com:8443/x?q#f", "krel.example.com"},
      {"http://[::1]:3128", "[::1]"},
      {"proxy.example:3128", "proxy.example"},
      {"https://<krel.example.com>/<upload path>", "<krel.example.com>"},
      {"https:///path", ""},
      {"https://krel.example.com?x=1", "krel.example.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(URLHost(c.url), c.host) << c.url;
}

TEST(HostNameTest, AnIPv6AddressLosesItsBracketsOnly) {
  struct Case {
    const char* host;
    const char* unbracketed;
  };
  const Case cases[] = {
      {"[::1]", "::1"}, {"::1", "::1"},           {"[fd00::10]", "fd00::10"}, {"dc01.example.com", "dc01.example.com"},
      {"[dc01]", "[dc01]"}, {"[]", "[]"},         {"[::1", "[::1"},           {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Unbracketed(c.host), c.unbracketed) << c.host;
}

}  // namespace
}  // namespace krel::util
