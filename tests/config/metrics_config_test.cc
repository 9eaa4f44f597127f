// The metrics section: which listen addresses and text files it takes, and
// what it says about the ones it does not.
#include <gtest/gtest.h>

#include "config/config_text.h"
#include "config/general.h"

namespace krel::config {
namespace {

using testing::ParseConfig;

TEST(MetricsConfigTest, AbsentSectionMeansNoMetrics) {
  // A key without a value is null in YAML and counts as absent. An empty mapping does not:
  // "metrics: {}" is refused further down.
  for (const char* yaml : {"", "metrics:\n"}) {
    auto got = ParseConfig(yaml).ResolveMetrics();
    ASSERT_TRUE(got) << yaml;
    // Success with an empty optional, so callers have to tell "no metrics" from an error.
    EXPECT_FALSE(got->has_value()) << yaml;
  }
}

TEST(MetricsConfigTest, AcceptedSettings) {
  struct Case {
    std::string yaml;
    std::string address;  // empty: no listener
    std::string textfile;
  };
  const Case cases[] = {
      {"metrics: {listen: 127.0.0.1:9464}", "127.0.0.1:9464", ""},
      {"metrics: {listen: 127.10.0.3:1}", "127.10.0.3:1", ""},
      {"metrics: {listen: \"[::1]:65535\"}", "[::1]:65535", ""},
      {"metrics: {textfile: /var/lib/node/k.prom}", "", "/var/lib/node/k.prom"},
      {"metrics: {listen: 0.0.0.0:9464, allow_remote: true, textfile: /t/k.prom}", "0.0.0.0:9464", "/t/k.prom"},
      {"metrics: {listen: \"[::]:9464\", allow_remote: true}", "[::]:9464", ""},
  };
  for (const Case& c : cases) {
    auto got = ParseConfig(c.yaml).ResolveMetrics();
    ASSERT_TRUE(got) << c.yaml << ": " << got.error().Message();
    ASSERT_TRUE(got->has_value()) << c.yaml;
    // A textfile alone leaves listen unset, so it is tested before Address is called.
    EXPECT_EQ((*got)->listen ? (*got)->listen->Address() : "", c.address) << c.yaml;
    EXPECT_EQ((*got)->textfile, c.textfile) << c.yaml;
  }
}

TEST(MetricsConfigTest, RefusedSettingsSayWhy) {
  struct Case {
    std::string yaml;
    std::string mentions;
  };
  // Host names are refused, even localhost: the host must be a literal address. An unquoted 9464
  // has no colon and fails on its form before any port is checked.
  const Case cases[] = {
      {"metrics: {}", "metrics needs listen, textfile or both"},
      {"metrics: {listen: 0.0.0.0:9464}",
       "metrics.listen `0.0.0.0:9464` is not a loopback address; set metrics.allow_remote: true"},
      {"metrics: {listen: 192.168.1.5:9464, allow_remote: false}", "is not a loopback address"},
      {"metrics: {listen: \"[::]:9464\"}", "is not a loopback address"},
      {"metrics: {listen: localhost:9464}", "HOST must be an IPv4 address or an IPv6 address in brackets"},
      {"metrics: {listen: \"::1:9464\"}", "HOST must be an IPv4 address or an IPv6 address in brackets"},
      {"metrics: {listen: 9464}", "expected HOST:PORT"},
      {"metrics: {listen: 127.0.0.1:0}", "PORT must be a number from 1 to 65535"},
      {"metrics: {listen: 127.0.0.1:65536}", "PORT must be a number from 1 to 65535"},
      {"metrics: {listen: \"127.0.0.1:\"}", "PORT must be a number from 1 to 65535"},
      {"metrics: {listen: 127.0.0.1:+80}", "PORT must be a number from 1 to 65535"},
      {"metrics: {textfile: k.prom}", "metrics.textfile must be an absolute path, found `k.prom`"},
  };
  for (const Case& c : cases) {
    auto got = ParseConfig(c.yaml).ResolveMetrics();
    ASSERT_FALSE(got) << c.yaml;
    EXPECT_NE(got.error().Message().find("problems in metrics configuration"), std::string::npos) << c.yaml;
    // Only a part is looked for, because several cases give just the telling piece of a longer
    // message.
    EXPECT_NE(got.error().Message().find(c.mentions), std::string::npos) << c.yaml << " -> " << got.error().Message();
  }
}

TEST(MetricsConfigTest, ValuesOfTheWrongKindAreDecodingErrors) {
  // The quoted "yes" is a string and not a boolean. These texts fail while being decoded, so
  // ParseText is asked and ResolveMetrics is never reached.
  for (const char* yaml : {"metrics: on", "metrics: {listen: [a]}", "metrics: {allow_remote: \"yes\"}"}) {
    EXPECT_FALSE(ParseText(yaml)) << yaml;
  }
}

}  // namespace
}  // namespace krel::config
