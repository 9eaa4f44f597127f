// The domain's controllers found through the domain's own DNS, through the
// built binary: Samba's DNS server holds the SRV records the DC keeps for
// itself, the connector asks it for them and for the DC's addresses, and
// reads the whole domain from the controller they name.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "net/srv_lookup.h"
#include "provider/controller_records.h"
#include "support/ad_cli.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace krel::task {
namespace {

using namespace krel::testing;

// The site Samba provisions, whose records name the DC as well.
constexpr const char* kDCSite = "Default-First-Site-Name";
// A site the domain does not have: its records are missing.
constexpr const char* kSiteWithoutRecords = "Branch-Office";

using krel::testing::Has;

struct DiscoveryCase {
  const char* name;
  ADConnection connection;
  const char* site;  // "" for none
};

void PrintTo(const DiscoveryCase& c, std::ostream* os) { *os << c.name; }

class ADSRVDiscoveryCliTest : public ADDomainTest {
 protected:
  // The ldap keys that find the controllers of `domain` through the DC's DNS.
  std::string DiscoveryKeys(const std::string& domain, const std::string& site = "") const {
    std::string keys = fmt::format("srv_domain: {}\ndns_server: {}:{}\n", domain, ad().address, ad().dns_port);
    if (!site.empty()) keys += "site: " + site + "\n";
    return keys;
  }

  ProcessResult Run(const std::string& command, const std::string& config, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {command, "-config", config};
    args.insert(args.end(), flags.begin(), flags.end());
    return RunADConnector(args, dir_);
  }

  TempDir dir_;
};

class ADSRVDiscoveryReadCliTest : public ADSRVDiscoveryCliTest, public ::testing::WithParamInterface<DiscoveryCase> {};

// Every person user once, from the controller the records name: on the
// record's port for StartTLS and on 636 for ldaps, over TLS checked against
// the DC's name. With a site, its records come first and name the same
// controller, which is tried once; a site without records is logged by its
// record and only loses its preference. check-connect-ldap shows the
// controller it found.
TEST_P(ADSRVDiscoveryReadCliTest, ReadsEveryPersonFromTheControllerItsRecordsName) {
  const DiscoveryCase& c = GetParam();
  LdapsearchResult independent = LdapsearchPaged(ad(), ad().base_dn, ad().person_filter);
  ASSERT_EQ(independent.error, "");
  const std::string config =
      WriteADDiscoveryConfig(ad(), c.connection, dir_, DiscoveryKeys(ad().dns_domain, c.site));
  ASSERT_NE(config, "");
  const std::uint16_t port = c.connection == ADConnection::kLdaps ? ad().ldaps_port : ad().ldap_port;
  const std::string controller = fmt::format("{}:{}", ad().dc_fqdn, port);

  ProcessResult r = Run("get-users", config, {"-limit", "0", "-file", "users"});
  ASSERT_EQ(r.exit_code, 0) << ADRunReport(r, ad().LogTail());
  const std::string head = r.out.substr(0, 6000);
  EXPECT_TRUE(Has(r.out, "[DEBU] LDAPProvider.FindCandidates: found in DNS: " + controller + "\n")) << head;
  EXPECT_TRUE(Has(r.out, "[INFO] LDAPProvider.Scan: reading from " + controller + "\n")) << head;
  EXPECT_FALSE(Has(r.out, "failover")) << head;
  if (*c.site) {
    const std::string missing_site = "[ERRO] LDAPProvider.FindCandidates.site: DNS look-up of SRV " +
                                     provider::SiteControllersRecord(c.site, ad().dns_domain) + ": no such name";
    EXPECT_EQ(Has(r.out, missing_site), std::string(c.site) == kSiteWithoutRecords) << head;
  }
  std::vector<std::string> differences = DifferencesFromDomain(ad(), independent, WrittenPackageRecords(dir_, "users"));
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);

  ProcessResult check = Run("check-connect-ldap", config, {});
  EXPECT_EQ(check.exit_code, 0) << ADRunReport(check, ad().LogTail());
  EXPECT_TRUE(Has(check.out, "[INFO] CheckConnLDAP: " + controller + ": connect ok, TLS ok, bind ok, ")) << check.out;
  EXPECT_TRUE(check.out.ends_with("successful connection to ldap\n")) << check.out;
  for (const ProcessResult* p : {&r, &check}) EXPECT_FALSE(Has(p->out + p->err, ad().ReaderPassword()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ADSRVDiscoveryReadCliTest,
                         ::testing::Values(DiscoveryCase{"DomainStartTLS", ADConnection::kStartTLS, ""},
                                           DiscoveryCase{"DomainLdaps", ADConnection::kLdaps, ""},
                                           DiscoveryCase{"SiteStartTLS", ADConnection::kStartTLS, kDCSite},
                                           DiscoveryCase{"SiteLdaps", ADConnection::kLdaps, kDCSite},
                                           DiscoveryCase{"SiteWithoutRecords", ADConnection::kLdaps,
                                                         kSiteWithoutRecords}),
                         [](const ::testing::TestParamInfo<DiscoveryCase>& info) { return info.param.name; });

// A domain the DC has no controller records for, below its own zone or
// outside it (which it does not forward): the run fails naming the record
// it looked for, and writes nothing.
TEST_F(ADSRVDiscoveryCliTest, ADomainWithoutControllerRecordsFailsNamingTheRecord) {
  for (const std::string& domain : {"nowhere." + ad().dns_domain, std::string("corp.example")}) {
    SCOPED_TRACE(domain);
    const std::string record = provider::DomainControllersRecord(domain);
    const std::string config = WriteADDiscoveryConfig(ad(), ADConnection::kLdaps, dir_, DiscoveryKeys(domain));
    ASSERT_NE(config, "");
    ProcessResult r = Run("get-users", config, {"-limit", "0", "-file", "none"});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    // The DC answers NXDOMAIN for both.
    EXPECT_TRUE(Has(r.out, "[ERRO] execute: get-users failed: DNS look-up of SRV " + record + ": no such name"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "reading from")) << r.out;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none_1")));
  }
}

}  // namespace
}  // namespace krel::task
