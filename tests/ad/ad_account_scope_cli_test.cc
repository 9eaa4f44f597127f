// The Active Directory configurations of docs/active-directory.md beyond the
// example itself, through the built binary against the Samba AD DC: accounts
// locked out by bad passwords, and a read scoped to the members of a group
// (nested ones too) whose name holds a comma.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/ad_cli.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/fixture_state.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

namespace krel::task {
namespace {

using namespace krel::testing;

constexpr const char* kDisabledRule = "set_user_status_blocked_if_attr_has_bits: {userAccountControl: \"2\"}";
constexpr const char* kPersonFilter = "filter: (&(objectCategory=person)(objectClass=user))";
// The group of the test domain whose name holds a comma, as a filter
// writes its DN (the backslash of "\," escaped as \5c), and the outer group a
// test nests it in.
constexpr const char* kCommaGroupInFilter = "CN=Contractors\\5c, External,OU=Groups,DC=pelloran,DC=test";
constexpr const char* kCommaGroupDN = "CN=Contractors\\, External,OU=Groups,DC=pelloran,DC=test";
constexpr const char* kOuterGroupDN = "CN=Krel Scope Outer,OU=Groups,DC=pelloran,DC=test";

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// e-mail to status of the records get-users wrote as <prefix>_N.
std::map<std::string, std::string> StatusByMail(const TempDir& dir, const std::string& prefix) {
  std::map<std::string, std::string> out;
  for (const std::string& line : WrittenPackageRecords(dir, prefix)) {
    const std::size_t first = line.find(';');
    const std::size_t last = line.rfind(';');
    const std::size_t second = line.find(';', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "not a record line: " << line;
      continue;
    }
    out[line.substr(first + 1, second - first - 1)] = line.substr(last + 1);
  }
  return out;
}

class ADAccountScopeCliTest : public ADDomainTest {
 public:
  ProcessResult GetUsers(const std::string& config, const std::string& prefix) {
    return RunADConnector({"get-users", "-config", config, "-limit", "0", "-file", prefix}, dir_);
  }

  // Runs ldapmodify over ldaps as the domain's administrator.
  ProcessResult AdminModify(const std::string& ldif) {
    ProcessOptions options;
    options.env = {{"LDAPTLS_CACERT", ad().ca_file}, {"LDAPTLS_REQCERT", "demand"}};
    return RunProcess("/usr/bin/ldapmodify",
                      {"-x", "-H", fmt::format("ldaps://{}:{}", ad().host, ad().ldaps_port), "-D", ad().admin_dn, "-y",
                       ad().admin_password_file, "-o", "nettimeout=30", "-f", dir_.Write("change.ldif", ldif)},
                      options);
  }

  TempDir dir_;
};

// The documented lock-out rule: a locked-out account (lockoutTime set, which
// Samba turns into bit 16 of msDS-User-Account-Control-Computed) is blocked
// though its userAccountControl says enabled; every other account keeps the
// status its userAccountControl and accountExpires give.
TEST_F(ADAccountScopeCliTest, LockedOutAccountsBlockedThroughTheComputedBits) {
  const std::string config = WriteADReadmeConfig(ad(), ADConnection::kLdaps, dir_);
  EditConfig(config, kDisabledRule,
             "set_user_status_blocked_if_attr_has_bits: {userAccountControl: \"2\", "
             "msDS-User-Account-Control-Computed: \"16\"}");
  ProcessResult r = GetUsers(config, "lockout");
  ASSERT_EQ(r.exit_code, 0) << ADRunReport(r, ad().LogTail());
  const std::map<std::string, std::string> status = StatusByMail(dir_, "lockout");
  int locked_active = 0;
  for (const ADPerson& p : ad().persons) {
    if (p.mail.empty()) continue;
    const std::string expected = p.Has("locked") ? "blocked" : p.status;
    if (p.Has("locked") && p.status == "active") ++locked_active;
    auto it = status.find(Lower(p.mail));
    if (it == status.end()) {
      ADD_FAILURE() << p.dn << " was not read";
    } else {
      EXPECT_EQ(it->second, expected) << p.dn;
    }
  }
  // The rule is what blocks them: their userAccountControl does not.
  EXPECT_GT(locked_active, 0);
}

// A read scoped to a group's members by the matching rule for chains: the
// group whose name holds a comma, written in the filter with \5c, inside
// single quotes in YAML; and the same members through an outer group that
// holds that group, not them.
TEST_F(ADAccountScopeCliTest, GroupScopedReadWithNestedGroupAndCommaInItsName) {
  std::set<std::string> contractors;
  for (const ADPerson& p : ad().persons) {
    if (Has(p.dn, ",OU=Contractors,")) contractors.insert(Lower(p.mail));
  }
  ASSERT_FALSE(contractors.empty());
  ProcessResult added = AdminModify(fmt::format(
      "dn: {}\nchangetype: add\nobjectClass: group\nsAMAccountName: krel-scope-outer\nmember: {}\n", kOuterGroupDN,
      kCommaGroupDN));
  ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  // The DC's copy is shared by the domain's tests: the outer group goes
  // whatever this test finds.
  struct RemoveOuterGroup {
    ADAccountScopeCliTest* test;
    ~RemoveOuterGroup() {
      ProcessResult removed = test->AdminModify(fmt::format("dn: {}\nchangetype: delete\n", kOuterGroupDN));
      EXPECT_EQ(removed.exit_code, 0) << removed.out << removed.err;
    }
  } remove_outer_group{this};
  struct Case {
    const char* name;
    std::string group_in_filter;
  };
  const std::vector<Case> cases = {{"direct", kCommaGroupInFilter}, {"nested", kOuterGroupDN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string config = WriteADReadmeConfig(ad(), ADConnection::kLdaps, dir_);
    EditConfig(config, kPersonFilter,
               fmt::format("filter: '(&(objectCategory=person)(objectClass=user)"
                           "(memberOf:1.2.840.113556.1.4.1941:={}))'",
                           c.group_in_filter));
    ProcessResult r = GetUsers(config, c.name);
    ASSERT_EQ(r.exit_code, 0) << ADRunReport(r, ad().LogTail());
    std::set<std::string> read;
    for (const auto& [mail, status] : StatusByMail(dir_, c.name)) read.insert(mail);
    EXPECT_EQ(read, contractors);
  }
}

}  // namespace
}  // namespace krel::task
