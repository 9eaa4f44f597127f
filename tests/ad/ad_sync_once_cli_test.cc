// sync-once end to end against a real Active Directory: the built binary
// reads the Samba AD DC fixture's domain and uploads to a fake integration
// API, which opens every envelope with the test's key.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "support/ad_cli.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/dnsmasq_fixture.h"
#include "support/test_keys.h"
#include "support/text_match.h"
#include "util/read_file.h"

namespace krel::task {
namespace {

using namespace krel::testing;

constexpr const char* kADSyncOnceToken = "ad-sync-once-token-secret";

using krel::testing::Has;

using ADSyncOnceCliTest = ADDomainTest;

// The address comes from the running fake, so the text is built anew for each API. The limit of
// 500 records sends a domain of, say, 1001 persons as packages of 500, 500 and 1.
std::string IntegrationYaml(const FakeIntegrationAPI& api) {
  return fmt::format("integration:\n  uri: {}\n  token: {}\nparams:\n  upload_file_max_records: 500\n",
                     api.URL("/upload"), kADSyncOnceToken);
}

// Runs sync-once with `config` against `api` and returns the records of
// every package, checked to be one synchronisation split into several
// packages.
std::vector<std::string> SyncOnce(const ADDomain& ad, const FakeIntegrationAPI& api, const TempDir& dir,
                                  const std::string& config, bool kerberos = false) {
  ProcessOptions options = ADRunOptions(dir);
  if (kerberos) AddKerberosEnv(ad, options);
  ProcessResult r = RunProcess(ConnectorBinary(), {"sync-once", "-config", config}, options);
  // The checks here are EXPECT, not ASSERT: a fatal assertion returns without a value, which a
  // function with a result does not allow. After a failure the caller still gets the records that
  // could be read.
  EXPECT_EQ(r.exit_code, 0) << ADRunReport(r, ad.LogTail());
  EXPECT_TRUE(Has(r.out, "data has been sent\n")) << r.out;
  EXPECT_FALSE(Has(r.out + r.err, kADSyncOnceToken));
  EXPECT_FALSE(Has(r.out + r.err, ad.ReaderPassword()));

  std::vector<std::string> records;
  std::vector<RecordedRequest> requests = api.Requests();
  EXPECT_GE(requests.size(), 3u) << "upload_file_max_records splits the domain into packages";
  std::string sync_id;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(fmt::format("package {}", i + 1));
    if (requests[i].parts.size() != 1) {
      ADD_FAILURE() << requests[i].parts.size() << " parts";
      continue;
    }
    const RecordedPart& part = requests[i].parts[0];
    // The outer level tells whether there is an opening result at all, the inner one whether the
    // opening worked; both must hold before the double dereference below.
    if (!part.opened || !*part.opened) {
      ADD_FAILURE() << "not an envelope for our key";
      continue;
    }
    auto view = sync::ReadPackage(**part.opened);
    if (!view) {
      ADD_FAILURE() << view.error().Message();
      continue;
    }
    YAML::Node meta = YAML::Load(view->metadata);
    // Batches count from 1 and must arrive in order: of three requests the first says 1 of 3 and
    // not last, the third 3 of 3 and last.
    EXPECT_EQ(meta["current_batch"].as<std::size_t>(), i + 1);
    EXPECT_EQ(meta["total_batch"].as<std::size_t>(), requests.size());
    EXPECT_EQ(meta["is_last"].as<bool>(), i + 1 == requests.size());
    // The first package sets the id that the others must repeat, which ties them to one run.
    if (i == 0) sync_id = meta["sync_id"].as<std::string>();
    EXPECT_EQ(meta["sync_id"].as<std::string>(), sync_id);
    records.insert(records.end(), view->records.begin(), view->records.end());
  }
  return records;
}

FakeIntegrationAPI::EnvelopeOpener OurKey() {
  return [](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); };
}

TEST_F(ADSyncOnceCliTest, UploadsEveryPersonOnceWithItsStatus) {
  // ldapsearch reads the same base with the same filter, so the expected persons do not come from
  // the connector's own reading.
  LdapsearchResult independent = LdapsearchPaged(ad(), ad().base_dn, ad().person_filter);
  ASSERT_EQ(independent.error, "");

  FakeIntegrationAPI api;
  api.SetEnvelopeOpener(OurKey());
  TempDir dir;
  const std::string config = WriteADReadmeConfig(ad(), ADConnection::kLdaps, dir, IntegrationYaml(api));
  std::vector<std::string> differences = DifferencesFromDomain(ad(), independent, SyncOnce(ad(), api, dir, config));
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
}

// A Kerberos bind from the keytab, with no password anywhere, delivers the
// snapshot a simple bind delivers, record for record.
TEST_F(ADSyncOnceCliTest, KerberosBindDeliversTheSnapshotOfASimpleBind) {
  // Each bind gets its own API and directory, since SyncOnce counts every request its API has
  // recorded: two runs of three packages on one API would make six requests against a total_batch
  // of 3.
  FakeIntegrationAPI simple_api;
  simple_api.SetEnvelopeOpener(OurKey());
  TempDir simple_dir;
  std::vector<std::string> simple = SyncOnce(
      ad(), simple_api, simple_dir,
      WriteADReadmeConfig(ad(), ADConnection::kLdaps, simple_dir, IntegrationYaml(simple_api)));

  // The connector is pointed at this DNS server, which gives the service host the DC's address.
  DnsmasqFixture dns("pelloran.test");
  dns.AddHost(ad().kerberos.service_host, {ad().address});
  ASSERT_EQ(dns.Start(), "");
  FakeIntegrationAPI api;
  api.SetEnvelopeOpener(OurKey());
  TempDir dir;
  const std::string config =
      WriteADKerberosConfig(ad(), ADConnection::kLdaps, dir, dns.Address(), IntegrationYaml(api));
  auto yaml = util::ReadFile(config, 1 << 20);
  ASSERT_TRUE(yaml);
  EXPECT_FALSE(Has(*yaml, "password")) << *yaml;
  std::vector<std::string> kerberos = SyncOnce(ad(), api, dir, config, true);

  // LDAP promises no order of entries, so both lists are sorted first; a duplicate in one of them
  // still shows as a difference.
  std::sort(simple.begin(), simple.end());
  std::sort(kerberos.begin(), kerberos.end());
  // Two empty snapshots would compare equal, and SyncOnce returns even after failed checks, hence
  // the lower bound.
  EXPECT_GT(kerberos.size(), 1000u);
  EXPECT_TRUE(kerberos == simple) << kerberos.size() << " records against " << simple.size();
}

}  // namespace
}  // namespace krel::task
