// The Kerberos bind of the built binary on a host without a krb5.conf: the
// domain's controllers are its KDCs, found through the domain's DNS
// (srv_domain) or as the directory's hosts on port 88; and a run stopped
// while it looks for them ends at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "net/srv_lookup.h"
#include "provider/controller_records.h"
#include "support/ad_cli.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/dnsmasq_fixture.h"
#include "support/eventually.h"
#include "support/fake_integration_api.h"
#include "support/file_facts.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "util/read_file.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using krel::testing::Has;

// A UDP socket on 127.0.0.1 that takes DNS questions and never answers.
class SilentDNS {
 public:
  SilentDNS() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentDNS() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentDNS(const SilentDNS&) = delete;
  SilentDNS& operator=(const SilentDNS&) = delete;
  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

enum class KDCWay { kSRVRecords, kDirectoryHost };

class ADKerberosWithoutKrb5ConfTest : public ADDomainTest {
 protected:
  // The Kerberos example with `dns_server`; with srv_domain the controllers
  // come from the domain's records instead of url.
  std::string Config(KDCWay way, const std::string& dns_server, const std::string& more_yaml = "") {
    std::string yaml =
        testing::FileContent(WriteADKerberosConfig(ad(), ADConnection::kLdaps, dir_, dns_server, more_yaml));
    if (way == KDCWay::kDirectoryHost) return dir_.Write("ad-connector.yml", yaml);
    std::istringstream lines(yaml);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("  url: ") || line.starts_with("  port: ")) continue;
      out += line + "\n";
      if (line == "ldap:") out += "  srv_domain: " + ad().dns_domain + "\n";
    }
    return dir_.Write("ad-connector.yml", out);
  }

  // KRB5_CONFIG names `krb5_conf`, which holds nothing or does not exist.
  ProcessOptions Options(const std::string& krb5_conf) {
    ProcessOptions options = ADRunOptions(dir_);
    AddKerberosEnv(ad(), options);
    options.env["KRB5_CONFIG"] = krb5_conf;
    options.env["KRB5CCNAME"] = "FILE:" + dir_.File("user-ccache");
    return options;
  }

  std::string DCDNS() const { return fmt::format("{}:{}", ad().address, ad().dns_port); }

  TempDir dir_;
};

// No Kerberos configuration at all (an empty one, or none where KRB5_CONFIG
// points): the bind gets its tickets from the DC all the same, found through
// the _kerberos._tcp records of the DC's own DNS server, or as the host of
// the directory URL on port 88.
TEST_F(ADKerberosWithoutKrb5ConfTest, TheDomainControllersAreTheKDCs) {
  DnsmasqFixture names{ad().dns_domain};
  names.AddHost(ad().kerberos.service_host, {ad().address});
  ASSERT_EQ(names.Start(), "");
  const std::string empty = dir_.Write("empty-krb5.conf", "");
  struct Case {
    std::string name;
    KDCWay way;
    std::string dns_server;
    std::string krb5_conf;
  };
  const Case cases[] = {
      {"the realm's SRV records, no krb5.conf", KDCWay::kSRVRecords, DCDNS(), dir_.File("no-krb5.conf")},
      {"the realm's SRV records, an empty krb5.conf", KDCWay::kSRVRecords, DCDNS(), empty},
      {"the directory's host, no krb5.conf", KDCWay::kDirectoryHost, names.Address(), dir_.File("no-krb5.conf")},
      {"the directory's host, an empty krb5.conf", KDCWay::kDirectoryHost, names.Address(), empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessResult r =
        RunProcess(ConnectorBinary(), {"check-connect-ldap", "-config", Config(c.way, c.dns_server)}, Options(c.krb5_conf));
    EXPECT_EQ(r.exit_code, 0) << ADRunReport(r, ad().LogTail());
    EXPECT_TRUE(Has(r.out, ad().kerberos.service_host + ":636: connect ok, TLS ok, bind (gssapi as " +
                               ad().kerberos.principal + ") ok, "))
        << r.out;
    EXPECT_FALSE(Has(r.out, "Cannot find KDC")) << r.out;
  }
}

// SIGTERM while the KDCs are looked up, at a DNS server that takes the
// question and never answers: a one-shot command and the service with a run
// due at every pass both end at once, not after the look-up's limits.
TEST_F(ADKerberosWithoutKrb5ConfTest, SIGTERMEndsAKDCLookUp) {
  SilentDNS silent;
  ASSERT_NE(silent.Port(), 0);
  FakeIntegrationAPI api;
  const std::string service_yaml = fmt::format(
      "integration:\n  uri: {}\n  token: kdc-look-up-token\nautomation:\n  schedule:\n    - \"0- * * * * full\"\n"
      "params:\n  unix_sock_path: {}\n",
      api.URL("/upload"), dir_.File("connector.sock"));
  struct Case {
    std::string command;
    std::vector<std::string> flags;
    std::string more_yaml;
    int exit_code;
    std::string last_words;  // what the stopped process says
  };
  const Case cases[] = {
      {"get-users", {"-file", "users"}, "", 1, "context canceled"},
      {"sync", {}, service_yaml, 0, "[INFO] Sync: scheduler is stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    DnsmasqFixture dns{ad().dns_domain};
    dns.AddSRV(provider::DomainControllersRecord(ad().dns_domain), ad().kerberos.service_host, ad().ldap_port, 0,
               100);
    dns.AddHost(ad().kerberos.service_host, {ad().address});
    dns.Forward("_kerberos._tcp." + ad().realm, fmt::format("127.0.0.1:{}", silent.Port()));
    ASSERT_EQ(dns.Start(), "");
    std::vector<std::string> args = {c.command, "-config", Config(KDCWay::kSRVRecords, dns.Address(), c.more_yaml)};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ProcessOptions options = Options(dir_.File("no-krb5.conf"));
    options.env["KREL_SCHEDULER_PASS_PERIOD_MS"] = "100";
    Process p(ConnectorBinary(), args, options);
    ASSERT_TRUE(Eventually([&] { return Has(dns.Log(), "query[SRV] _kerberos._tcp."); }, std::chrono::seconds(60)))
        << dns.Log();
    const auto signalled = std::chrono::steady_clock::now();
    p.Signal(SIGTERM);
    ProcessResult r = p.Wait();
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_FALSE(r.timed_out) << r.out;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_TRUE(Has(r.out, c.last_words)) << r.out;
    EXPECT_FALSE(Has(r.out, "successful completion")) << r.out;
    EXPECT_FALSE(Has(r.out, "data has been sent")) << r.out;
    std::cout << c.command << " ended " << std::chrono::duration<double>(took).count() << " s after SIGTERM\n";
  }
}

}  // namespace
}  // namespace krel::task
