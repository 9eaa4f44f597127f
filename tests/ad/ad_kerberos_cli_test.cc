// The Kerberos bind end to end: the built binary gets a ticket for the test
// domain's service account from its keytab at the DC's KDC and binds with
// SASL GSSAPI, over ldaps, StartTLS and plain LDAP; no password anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ad_cli.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/dnsmasq_fixture.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_keytab.h"
#include "support/text_match.h"
#include "util/read_file.h"

namespace krel::task {
namespace {

using namespace krel::testing;

using krel::testing::Has;

class ADKerberosCliTest : public ADDomainTest {
 protected:
  void SetUp() override {
    ADDomainTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The DC's own name, which only this DNS server knows.
    dns_.AddHost(ad().kerberos.service_host, {ad().address});
    ASSERT_EQ(dns_.Start(), "");
  }

  std::string Config(ADConnection connection) {
    return WriteADKerberosConfig(ad(), connection, dir_, dns_.Address());
  }

  // KRB5CCNAME names a cache the run must not touch: the ticket stays in
  // the process.
  ProcessResult Run(const std::vector<std::string>& args) {
    ProcessOptions options = ADRunOptions(dir_);
    AddKerberosEnv(ad(), options);
    options.env["KRB5CCNAME"] = "FILE:" + UserCache();
    return RunProcess(ConnectorBinary(), args, options);
  }

  std::string UserCache() const { return dir_.File("user-ccache"); }


  // get-users with `config`, checked to read every person user.
  void ReadsEveryPerson(const std::string& config) {
    LdapsearchResult independent = LdapsearchPaged(ad(), ad().base_dn, ad().person_filter);
    ASSERT_EQ(independent.error, "");
    ExpectEveryPersonRead(ad(), independent, Run({"get-users", "-config", config, "-limit", "0", "-file", "users"}),
                          dir_, "users");
    EXPECT_FALSE(std::filesystem::exists(UserCache())) << "the user's credential cache was written";
  }

  TempDir dir_;
  DnsmasqFixture dns_{"pelloran.test"};
};

class ADKerberosReadTest : public ADKerberosCliTest, public ::testing::WithParamInterface<ADConnection> {};

// Inside TLS the bind adds no SASL layer (the DC refuses one) and carries
// the TLS channel binding; every person user is read, as a simple bind
// reads them (the independent search binds simply).
TEST_P(ADKerberosReadTest, EveryPersonOnce) { ReadsEveryPerson(Config(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Transports, ADKerberosReadTest,
                         ::testing::Values(ADConnection::kLdaps, ADConnection::kStartTLS),
                         [](const ::testing::TestParamInfo<ADConnection>& info) {
                           return info.param == ADConnection::kLdaps ? "Ldaps" : "StartTLS";
                         });

// On plain LDAP the DC requires signing (strong auth): a simple bind is
// refused, and a GSSAPI bind with its own integrity and confidentiality
// layer reads everything.
TEST_F(ADKerberosCliTest, PlainLDAPWorksWhereASimpleBindIsRefused) {
  ProcessResult simple = Run({"get-users", "-config", WriteADReadmeConfig(ad(), ADConnection::kPlain, dir_),
                              "-limit", "0", "-file", "simple"});
  EXPECT_EQ(simple.exit_code, 1) << simple.out;
  EXPECT_TRUE(Has(simple.out, "LDAP Result Code 8 \"Strong(er) authentication required\"")) << simple.out;

  ReadsEveryPerson(Config(ADConnection::kPlain));
}

// A key the KDC does not know: rc 1, and the error names the principal, the
// keytab and the KDC's reason.
TEST_F(ADKerberosCliTest, AWrongKeyIsAClearError) {
  const std::string keytab = dir_.File("wrong.keytab");
  ASSERT_EQ(WriteRandomKeytab(keytab, ad().kerberos.principal, 2), "");
  std::string config = Config(ADConnection::kLdaps);
  {
    auto yaml = util::ReadFile(config, 1 << 20);
    ASSERT_TRUE(yaml);
    std::string text = *yaml;
    const std::size_t at = text.find(ad().kerberos.keytab);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, ad().kerberos.keytab.size(), keytab);
    config = dir_.Write("wrong-key.yml", text);
  }
  ProcessResult r = Run({"get-users", "-config", config, "-limit", "0", "-file", "users"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  const std::string error = "kerberos: cannot obtain a ticket for " + ad().kerberos.principal +
                            " with the key in the keytab " + keytab + ": Preauthentication failed";
  EXPECT_TRUE(Has(r.out, "[ERRO] LDAPProvider.connect.GSSAPIBind: " + error)) << r.out;
  EXPECT_FALSE(Has(r.out, "successful completion"));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("users_1")));
}

// check-connect-ldap says the bind was a Kerberos one and as whom.
TEST_F(ADKerberosCliTest, CheckConnectShowsTheBindMethodAndPrincipal) {
  ProcessResult r = Run({"check-connect-ldap", "-config", Config(ADConnection::kLdaps)});
  ASSERT_EQ(r.exit_code, 0) << r.out << "\nthe DC's log ends with:\n" << ad().LogTail();
  EXPECT_TRUE(Has(r.out, ad().kerberos.service_host + ":636: connect ok, TLS ok, bind (gssapi as " +
                             ad().kerberos.principal + ") ok, "))
      << r.out;
  EXPECT_TRUE(Has(r.out, "successful connection to ldap\n")) << r.out;
}

}  // namespace
}  // namespace krel::task
