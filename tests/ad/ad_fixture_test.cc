// The Samba AD DC fixture itself: the domain holds the population its
// manifest describes, and the account states the connector's tests rely on
// are real to the DC, not only attribute values.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "net/host_addresses.h"
#include "net/srv_lookup.h"
#include "provider/controller_records.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/process.h"
#include "support/text_match.h"

namespace krel::testing {
namespace {

using ADFixtureTest = ADDomainTest;

using krel::testing::Has;

TEST_F(ADFixtureTest, PagedSearchFromTheRootFindsEveryPersonOnce) {
  LdapsearchResult r = LdapsearchPaged(ad(), ad().base_dn, ad().person_filter, 100);
  ASSERT_EQ(r.error, "");
  std::vector<std::string> problems = SearchDifferencesFromManifest(ad(), r);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  EXPECT_GE(ad().persons.size(), 1000u);
  EXPECT_EQ(r.entries.size(), ad().persons.size());
  EXPECT_GT(r.pages, 10) << "the read must run over many pages";

  std::set<std::string> guids;
  for (const LdapsearchEntry& e : r.entries) guids.insert(e.object_guid);
  EXPECT_EQ(guids.size(), r.entries.size()) << "every person has a GUID of its own";
  std::set<std::string> dns;
  for (const LdapsearchEntry& e : r.entries) dns.insert(e.dn);
  for (const ADOtherObject& o : ad().others) EXPECT_FALSE(dns.contains(o.dn)) << o.kind << " " << o.dn;

  // The DC refers a search from the root to its other naming contexts.
  std::string references = ::testing::PrintToString(r.references);
  EXPECT_TRUE(Has(references, "CN=Configuration," + ad().base_dn)) << references;
  EXPECT_TRUE(Has(references, "DC=DomainDnsZones," + ad().base_dn)) << references;
}

TEST_F(ADFixtureTest, PopulationHoldsEveryKindOfAccountTheTestsNeed) {
  std::set<std::string> kinds;
  for (const ADOtherObject& o : ad().others) kinds.insert(o.kind);
  EXPECT_EQ(kinds, (std::set<std::string>{"computer", "contact", "group"}));
  std::set<std::int64_t> disabled_controls;
  for (const ADPerson* p : ad().PersonsWith("disabled")) disabled_controls.insert(p->user_account_control);
  for (std::int64_t uac : {514, 66050, 66082}) EXPECT_TRUE(disabled_controls.contains(uac)) << uac;
  for (const char* trait : {"expired", "locked", "non_ascii", "comma_in_cn", "plus_in_cn", "inet_org_person"}) {
    EXPECT_FALSE(ad().PersonsWith(trait).empty()) << trait;
  }
  std::set<std::int64_t> expiries;
  for (const ADPerson& p : ad().persons) {
    if (p.status == "active") expiries.insert(p.account_expires);
    EXPECT_TRUE(p.mail.ends_with("@" + ad().mail_domain)) << p.dn;
  }
  // Active accounts with each way of saying "never" and with a date to come.
  EXPECT_TRUE(expiries.contains(0));
  EXPECT_TRUE(expiries.contains(9223372036854775807));
  EXPECT_GT(expiries.size(), 2u);
}

// A simple bind as an account shows what the DC makes of it: AD's data code
// in the diagnostic of result 49. The status tests rest on these states.
TEST_F(ADFixtureTest, AccountStatesAreRealToTheDC) {
  // An account in exactly one of the states, so that one reason decides.
  auto only = [&](const char* trait) -> const ADPerson* {
    for (const ADPerson* p : ad().PersonsWith(trait)) {
      int states = 0;
      for (const char* s : {"disabled", "expired", "locked", "must_change_password"}) states += p->Has(s) ? 1 : 0;
      if (states == 1 && !p->Has("no_password") && !p->builtin) return p;
    }
    return nullptr;
  };
  const std::pair<const char*, const char*> cases[] = {
      {"disabled", "data 533,"},
      {"expired", "data 701,"},
      {"locked", "data 775,"},
      {"must_change_password", "data 773,"},
  };
  ProcessOptions options;
  options.env = {{"LDAPTLS_CACERT", ad().ca_file}, {"LDAPTLS_REQCERT", "demand"}};
  auto bind = [&](const std::string& url, const std::string& dn, const std::string& password_file) {
    return RunProcess("/usr/bin/ldapsearch",
                      {"-x", "-H", url, "-D", dn, "-y", password_file, "-b", "", "-s", "base", "1.1"}, options);
  };
  const std::string ldaps = fmt::format("ldaps://{}:{}", ad().host, ad().ldaps_port);
  for (const auto& [trait, data_code] : cases) {
    const ADPerson* p = only(trait);
    ASSERT_NE(p, nullptr) << trait;
    ProcessResult r = bind(ldaps, p->dn, ad().user_password_file);
    EXPECT_EQ(r.exit_code, 49) << trait << " " << p->dn << ": " << r.out << r.err;
    EXPECT_TRUE(Has(r.err, data_code)) << trait << " " << p->dn << ": " << r.err;
  }
  // The reader binds; over plain 389 the DC wants an encrypted connection.
  ProcessResult reader = bind(ldaps, ad().reader_dn, ad().reader_password_file);
  EXPECT_EQ(reader.exit_code, 0) << reader.err;
  ProcessResult plain =
      bind(fmt::format("ldap://{}:{}", ad().host, ad().ldap_port), ad().reader_dn, ad().reader_password_file);
  EXPECT_EQ(plain.exit_code, 8) << plain.err;
}

// The DC's own DNS server, which the discovery tests ask: the controller
// records of the domain and of its site name the DC on its LDAP port, the
// DC's name resolves to the loopback addresses it listens on, and a name
// outside its zone gets no answer from anywhere else.
TEST_F(ADFixtureTest, DNSServerHoldsTheDCsOwnRecords) {
  constexpr std::chrono::seconds kDNSLimit{10};
  const std::vector<net::SocketAddress> dns = {*net::SocketAddress::FromIP(ad().address, ad().dns_port)};
  auto [ctx, cancel] = base::WithCancel(base::Background());
  for (const std::string& record : {provider::DomainControllersRecord(ad().dns_domain),
                                    provider::SiteControllersRecord("Default-First-Site-Name", ad().dns_domain)}) {
    SCOPED_TRACE(record);
    auto found = net::LookupSRV(ctx, dns, record, kDNSLimit);
    ASSERT_TRUE(found) << found.error().Message();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().target, ad().dc_fqdn);
    EXPECT_EQ(found->front().port, ad().ldap_port);
  }

  auto addresses = net::DNSHostResolver(dns, kDNSLimit)(ctx, ad().dc_fqdn, ad().ldaps_port);
  ASSERT_TRUE(addresses) << addresses.error().Message();
  std::set<std::string> texts;
  for (const net::SocketAddress& a : *addresses) texts.insert(a.Text());
  EXPECT_EQ(texts, (std::set<std::string>{"127.0.0.1:636", "[::1]:636"}));

  const std::string outside = provider::DomainControllersRecord("corp.example");
  auto none = net::LookupSRV(ctx, dns, outside, kDNSLimit);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Has(none.error().Message(), outside)) << none.error().Message();
}

}  // namespace
}  // namespace krel::testing
