// The OpenLDAP configuration of docs/other-ldap-servers.md, word for word but
// for the names, through the built binary against a real slapd: every user
// once under the entryUUID slapd gave it, over StartTLS with the server's CA.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/ad_cli.h"
#include "support/documented_example.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;

constexpr int kExampleUsers = 250;  // three pages
// The service LDIF must create this DN and the adapted example must bind as it, so all three
// change together.
constexpr const char* kExampleServiceDN = "cn=krel-reader,ou=services,dc=pelloran,dc=local";
// Must equal userPassword in the LDIF below; the test puts it in the password file and later
// searches the output for it.
constexpr const char* kExampleServicePassword = "openldap-example-secret";

// The example's service account, under the name it has there.
constexpr const char* kExampleServiceLDIF = R"(dn: ou=services,dc=pelloran,dc=local
objectClass: organizationalUnit
ou: services

dn: cn=krel-reader,ou=services,dc=pelloran,dc=local
objectClass: person
cn: krel-reader
sn: krel-reader
userPassword: openldap-example-secret
)";

// The documentation's example for `slapd`; "" after a failure was added.
std::string OpenLDAPExampleFor(const SlapdFixture& slapd, const std::string& password_file) {
  // The name ldap1.corp.example contains corp.example, so it is listed first: were the short name
  // replaced before it, the host would read ldap1.pelloran.local and its own pair would match
  // nothing.
  std::string yaml = DocumentedExample("docs/other-ldap-servers.md", "openldap-example",
                                       {
                                           {"ldap1.corp.example", SlapdFixture::kHost},
                                           {"port: 389", fmt::format("port: {}", slapd.Port())},
                                           {"/etc/krel/corp-ca.pem", slapd.CAFile()},
                                           {"/etc/krel/ldap-password", password_file},
                                           {"dc=corp,dc=example", SlapdFixture::kBaseDN},
                                           {"corp.example", "pelloran.local"},
                                       });
  // Checking the DN in an empty text would only add a second, misleading failure; the caller's
  // ASSERT_FALSE ends the test.
  if (yaml.empty()) return "";
  // The quotes are part of the search, so the DN has to be a whole quoted value and not a piece of
  // a longer one.
  if (yaml.find(fmt::format("\"{}\"", kExampleServiceDN)) == std::string::npos) {
    ADD_FAILURE() << "the OpenLDAP example binds as another account than " << kExampleServiceDN << ":\n" << yaml;
  }
  return yaml;
}

// DN to entryUUID of the users, as an independent ldapsearch sees them.
std::map<std::string, std::string> SlapdEntryUUIDs(const SlapdFixture& slapd) {
  // Unwrapped output keeps each DN and value on one line, which the parsing below depends on.
  ProcessResult r = RunProcess("/usr/bin/ldapsearch",
                               {"-x", "-H", slapd.URL(), "-D", SlapdFixture::kRootDN, "-w", SlapdFixture::kRootPassword,
                                "-b", SlapdFixture::kUsersDN, "-LLL", "-o", "ldif-wrap=no", "(objectClass=inetOrgPerson)",
                                "entryUUID"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  // Carried from line to line: an entry's dn line comes before its attributes, so a UUID is filed
  // under the last DN seen.
  std::string dn;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("dn: ")) dn = line.substr(4);
    if (line.starts_with("entryUUID: ")) out[dn] = line.substr(11);
  }
  return out;
}

TEST(OpenLDAPExampleCliTest, EveryUserOnceUnderItsEntryUUIDOverStartTLS) {
  SlapdFixture slapd;
  slapd.AddUsers(1, kExampleUsers);
  slapd.AddLDIF(kExampleServiceLDIF);
  ASSERT_EQ(slapd.Start(), "");
  TempDir dir;
  std::string yaml = OpenLDAPExampleFor(slapd, dir.Write("ldap-password", kExampleServicePassword, 0600));
  ASSERT_FALSE(yaml.empty());
  yaml += fmt::format("\nkrel:\n  public_key_file: {}\n", dir.Write("krel.pem", PublicKeyPEM(SharedRSAKey())));
  const std::string config = dir.Write("connector.yml", yaml);

  // slapd generates the UUIDs, so the expected records can only be built after it has started.
  const std::map<std::string, std::string> ids = SlapdEntryUUIDs(slapd);
  ASSERT_EQ(ids.size(), static_cast<std::size_t>(kExampleUsers));
  std::map<std::string, std::string> expected;
  for (int n = 1; n <= kExampleUsers; ++n) {
    auto it = ids.find(fmt::format("uid=user{},{}", n, SlapdFixture::kUsersDN));
    ASSERT_NE(it, ids.end()) << n;
    expected[it->second] = fmt::format("{};user{}@pelloran.local;Test User{};Tester;active", it->second, n, n);
  }

  ProcessResult r = RunADConnector({"get-users", "-config", config, "-limit", "0", "-file", "users"}, dir);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::map<std::string, std::string> read;
  for (const std::string& line : WrittenPackageRecords(dir, "users")) {
    const std::string id = line.substr(0, line.find(';'));
    // emplace refuses an id that is already there. Comparing the maps alone would hide a user read
    // twice, since both lines share one key.
    EXPECT_TRUE(read.emplace(id, line).second) << "read twice: " << line;
  }
  EXPECT_EQ(read, expected);
  // The password must stay out of standard output on a successful run too.
  EXPECT_FALSE(r.out.find(kExampleServicePassword) != std::string::npos);
}

}  // namespace
}  // namespace krel::task
