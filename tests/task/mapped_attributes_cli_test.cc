// The attributes a mapping names, end to end: the built binary against a
// real slapd that logs what every search asks for, and a fake integration
// API that records what was uploaded.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/slapd_fixture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;

constexpr int kMappedRunUsers = 250;  // three pages

// Entries that are not krelTestADAccount, one of them an analyst.
constexpr const char* kMappedRunStaff = R"(dn: uid=analyst1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: analyst1
cn: Ann Analyst
sn: Analyst
title: Analyst
mail: analyst1@pelloran.local

dn: uid=clerk1,ou=users,dc=pelloran,dc=local
objectClass: inetOrgPerson
uid: clerk1
cn: Carl Clerk
sn: Clerk
title: Clerk
mail: clerk1@pelloran.local
)";

std::string LDIFBase64(const std::string& bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return encoded;
}

// One search over ou=users with `mapping` (YAML lines of the mapping).
std::string MappedSearching(const std::string& mapping) {
  return "- base_dn: ou=users,dc=pelloran,dc=local\n  filter: (objectClass=inetOrgPerson)\n"
         "  domain_name: pelloran.local\n  attribute_mapping:\n" +
         Indent(mapping, 4);
}

// The "attr=" lists of the searches slapd logged ("SRCH attr=cn mail uid"),
// in order.
std::vector<std::string> SlapdSearchedAttributes(const std::string& log) {
  std::vector<std::string> lists;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" SRCH attr=");
    if (at != std::string::npos) lists.push_back(line.substr(at + 11));
  }
  return lists;
}

class MappedAttributesCliTest : public ::testing::Test {
 protected:
  // A fresh directory with `ldif` and `users` generated users; the one
  // before, if any, is stopped.
  void StartDirectory(const std::string& ldif, int users = 0) {
    slapd_ = std::make_unique<SlapdFixture>();
    if (users > 0) slapd_->AddUsers(1, users);
    if (!ldif.empty()) slapd_->AddLDIF(ldif);
    slapd_->LogConnections();
    ASSERT_EQ(slapd_->Start(), "");
    config_ = ReaderConfig(*slapd_);
    config_.key = SharedRSAKey();
    config_.extra = fmt::format(
        "integration:\n  uri: {}\n  token: mapped-token\nautomation:\n  schedule:\n    - \"0- * * * * full\"\n",
        api_.URL("/upload"));
    api_.SetEnvelopeOpener(
        [](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
  }

  ProcessResult Run(std::vector<std::string> args, const std::string& level = "-1") {
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", level}, {"CLI_MODE", std::nullopt}};
    options.cwd = dir_.Dir().string();
    args.push_back("-config");
    args.push_back(config_.Write(dir_));
    return RunProcess(ConnectorBinary(), args, options);
  }

  // Every record uploaded, from every package, in order.
  std::vector<std::string> Uploaded() const {
    std::vector<std::string> records;
    for (const RecordedRequest& r : api_.Requests()) {
      for (const RecordedPart& part : r.parts) {
        EXPECT_TRUE(part.opened && *part.opened) << "not an envelope for our key";
        if (!part.opened || !*part.opened) continue;
        auto view = sync::ReadPackage(**part.opened);
        EXPECT_TRUE(view) << view.error().Message();
        if (view) records.insert(records.end(), view->records.begin(), view->records.end());
      }
    }
    return records;
  }

  // The entryUUID of every entry under ou=users with a mail, as ldapsearch
  // shows them, lower-cased as ids are.
  std::set<std::string> EntryUUIDs() const {
    ProcessResult r = RunProcess("/usr/bin/ldapsearch",
                                 {"-x", "-LLL", "-o", "ldif-wrap=no", "-H", slapd_->URL(), "-D", SlapdFixture::kRootDN,
                                  "-w", SlapdFixture::kRootPassword, "-b", SlapdFixture::kUsersDN, "(mail=*)",
                                  "entryUUID"},
                                 {});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::set<std::string> ids;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("entryUUID: ")) ids.insert(line.substr(11));
    }
    return ids;
  }

  TempDir dir_;
  std::unique_ptr<SlapdFixture> slapd_;
  FakeIntegrationAPI api_;
  ConnectorConfig config_;
};

// entryUUID is operational: a search for all user attributes does not get
// it, one that names it does.
TEST_F(MappedAttributesCliTest, EntryUUIDAsTheIdGivesEveryUserOnceWithItsId) {
  StartDirectory(kMappedRunStaff, kMappedRunUsers);
  config_.searching = MappedSearching("user_id: entryUUID\nemail: mail\nname_attrs: [cn]\n");
  ProcessResult r = Run({"sync-once"});
  ASSERT_EQ(r.exit_code, 0) << r.out;

  std::set<std::string> ids;
  for (const std::string& record : Uploaded()) ids.insert(record.substr(0, record.find(';')));
  const std::set<std::string> want = EntryUUIDs();
  EXPECT_EQ(want.size(), static_cast<std::size_t>(kMappedRunUsers + 2));
  EXPECT_EQ(ids, want);
  EXPECT_EQ(Uploaded().size(), want.size()) << "a user came twice";
}

// What each search asks for, as slapd logged it: the mapping's attributes,
// lower-cased and each once, operational ones too, and nothing else.
TEST_F(MappedAttributesCliTest, TheSearchAsksForExactlyTheAttributesTheMappingReads) {
  StartDirectory(kMappedRunStaff);
  struct Case {
    const char* name;
    std::string mapping;
    std::string attr;  // as slapd logs it
  };
  const Case cases[] = {
      {"id, e-mail and name", "user_id: uid\nemail: mail\nname_attrs: [cn]\n", "cn mail uid"},
      {"every field and rule",
       "user_id: entryUUID\nemail: mail\nname_attrs: [givenName, sn]\nname_attr: cn\nposition_attrs: [title, sn]\n"
       "skip_if_attr_equal: {objectClass: computer}\n"
       "set_user_status_blocked_if_attr_equal: {nsAccountLock: \"TRUE\"}\n"
       "set_user_status_blocked_if_attr_has_bits: {userAccountControl: \"2\"}\n"
       "set_user_status_deleted_if_attr_expired: {modifyTimestamp: generalized}\n",
       "cn entryuuid givenname mail modifytimestamp nsaccountlock objectclass sn title useraccountcontrol"},
      {"no id", "email: mail\n", "mail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = SlapdSearchedAttributes(slapd_->ServerLog()).size();
    config_.searching = MappedSearching(c.mapping);
    ProcessResult r = Run({"get-users"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> lists = SlapdSearchedAttributes(slapd_->ServerLog());
    ASSERT_EQ(lists.size(), before + 1) << slapd_->ServerLog();
    EXPECT_EQ(lists.back(), c.attr);
  }
}

// Rules written as the directory shows a value match it.
TEST_F(MappedAttributesCliTest, RulesWithCapitalsMatchTheDirectorysValues) {
  StartDirectory(kMappedRunStaff, 3);
  config_.searching = MappedSearching(
      "user_id: uid\nemail: mail\nskip_if_attr_equal: {objectClass: krelTestADAccount}\n"
      "set_user_status_blocked_if_attr_equal: {title: \"Analyst\"}\n");
  ProcessResult r = Run({"sync-once"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> records = Uploaded();
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"analyst1;analyst1@pelloran.local;;;blocked",
                                               "clerk1;clerk1@pelloran.local;;;active"}));
}

// A user the run can neither send nor leave out (the platform would delete
// it) fails the run before anything goes: exit 1, one error line naming the
// entry and the attribute, no upload, no package printed.
TEST_F(MappedAttributesCliTest, AUserWithoutItsIdOrWithAControlCharacterFailsTheRun) {
  const std::string dn = "uid=odd,ou=users,dc=pelloran,dc=local";
  const std::string control = "holds a control character (a line break, ESC, ...), which the record line cannot carry";
  struct Case {
    const char* name;
    std::string odd;  // the LDIF lines of uid=odd after its uid
    std::string reason;
  };
  const Case cases[] = {
      {"no employeeNumber", "mail: odd@pelloran.local\n",
       "attribute [employeenumber], which user_id names, has no value"},
      {"a blank employeeNumber", "mail: odd@pelloran.local\nemployeeNumber:: " + LDIFBase64(" \t ") + "\n",
       "attribute [employeenumber], which user_id names, has no value"},
      {"a line break inside the id", "mail: odd@pelloran.local\nemployeeNumber:: " + LDIFBase64("E1\nE2") + "\n",
       "its id (attribute [employeenumber]) " + control},
      {"ESC inside the e-mail", "mail:: " + LDIFBase64("odd\x1b[2J@pelloran.local") + "\nemployeeNumber: E9\n",
       "its e-mail (attribute [mail]) " + control},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartDirectory(fmt::format("dn: uid=good,ou=users,dc=pelloran,dc=local\nobjectClass: inetOrgPerson\nuid: good\n"
                               "cn: Good\nsn: Good\nmail: good@pelloran.local\nemployeeNumber: E1\n\n"
                               "dn: {}\nobjectClass: inetOrgPerson\nuid: odd\ncn: Odd\nsn: Odd\n{}",
                               dn, c.odd));
    config_.searching = MappedSearching("user_id: employeeNumber\nemail: mail\n");
    // An e-mail with a control character is no valid address: the filter of
    // invalid addresses, on by default, leaves such a user out on purpose.
    config_.params = "filtering_invalid: false\n";
    const std::string line =
        fmt::format("user [{}] cannot be sent: {}; the run stops before anything is sent", dn, c.reason);
    for (const char* command : {"sync-once", "get-users"}) {
      SCOPED_TRACE(command);
      ProcessResult r = Run({command}, "0");
      EXPECT_EQ(r.exit_code, 1) << r.out;
      const std::size_t at = r.out.find("[ERRO] ");
      ASSERT_NE(at, std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("[ERRO] ", at + 1), std::string::npos) << "more than one error line: " << r.out;
      const std::string error_line = r.out.substr(at, r.out.find('\n', at) - at);
      EXPECT_NE(error_line.find(line), std::string::npos) << error_line;
      EXPECT_EQ(r.out.find("version        ="), std::string::npos) << "a package was printed";
      EXPECT_EQ(r.out.find("data has been sent"), std::string::npos);
    }
    EXPECT_EQ(api_.RequestCount(), 0u) << "a snapshot went without the user";
  }
}

// check-connect-ldap shows whole entries and the operational attributes the
// mappings name, and says which mapped attribute none of them has.
TEST_F(MappedAttributesCliTest, CheckConnectShowsTheMappedAttributesAndWarnsOfMissingOnes) {
  StartDirectory(kMappedRunStaff);
  const std::string own_mapping =
      "- base_dn: ou=users,dc=pelloran,dc=local\n  filter: (objectClass=inetOrgPerson)\n"
      "  domain_name: pelloran.local\n";
  struct Case {
    const char* name;
    std::string top_mapping;  // ldap_attribute_mapping
    std::string searching;
    std::string limit;
    std::string attr;  // as slapd logs it
    std::vector<std::string> warnings;
    bool shows_entry_uuid;
  };
  const Case cases[] = {
      {"a typo in the id and an operational attribute in a rule",
       "user_id: objectGUDI\nemail: mail\nset_user_status_blocked_if_attr_equal: {entryUUID: none}\n", own_mapping,
       "5", "* entryuuid mail objectgudi",
       {"none of the 5 entries has `objectgudi`, which `ldap_attribute_mapping.user_id` names"}, true},
      {"the definition's own mapping",
       "", MappedSearching("user_id: uid\nemail: mail\nposition_attrs: [departmentNumber, title]\n"), "5",
       "* departmentnumber mail title uid",
       {"none of the 5 entries has `departmentnumber`, which "
        "`ldap_searching[0].attribute_mapping.position_attrs` names"},
       false},
      {"one entry shown, named by two keys",
       "user_id: uid\nemail: mail\nskip_if_attr_equal: {mail: x}\n", own_mapping, "1", "* mail uid",
       {"the 1 entry has no `mail`, which `ldap_attribute_mapping.email` and "
        "`ldap_attribute_mapping.skip_if_attr_equal` name",
        "the 1 entry has no `uid`, which `ldap_attribute_mapping.user_id` names"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.mapping = c.top_mapping;
    config_.searching = c.searching;
    const std::size_t before = SlapdSearchedAttributes(slapd_->ServerLog()).size();
    ProcessResult r = Run({"check-connect-ldap", "-limit", c.limit});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("successful connection to ldap"), std::string::npos) << r.out;
    std::vector<std::string> lists = SlapdSearchedAttributes(slapd_->ServerLog());
    ASSERT_EQ(lists.size(), before + 1) << slapd_->ServerLog();
    EXPECT_EQ(lists.back(), c.attr);
    std::vector<std::string> warnings;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("[INFO] CheckConnLDAP.mapping: ")) warnings.push_back(line.substr(30));
    }
    EXPECT_EQ(warnings, c.warnings) << r.out;
    // Whole entries, as before: user attributes nobody mapped are there.
    EXPECT_NE(r.out.find("{\"Name\":\"objectClass\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("{\"Name\":\"entryUUID\"") != std::string::npos, c.shows_entry_uuid) << r.out;
  }
}

}  // namespace
}  // namespace krel::task
