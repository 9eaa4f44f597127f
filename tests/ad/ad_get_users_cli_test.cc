// get-users end to end against a real Active Directory: the built binary
// reads the Samba AD DC fixture's whole domain from its root, over more
// pages than the DC's repeated paging cookie used to allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/ad_cli.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "util/read_file.h"

namespace krel::task {
namespace {

using namespace krel::testing;

using krel::testing::Has;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ADGetUsersCliTest : public ADDomainTest {
 protected:
  ProcessResult GetUsers(ADConnection connection, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"get-users", "-config", WriteADReadmeConfig(ad(), connection, dir_)};
    args.insert(args.end(), flags.begin(), flags.end());
    return RunADConnector(args, dir_);
  }

  TempDir dir_;
};

class ADReadCliTest : public ADGetUsersCliTest, public ::testing::WithParamInterface<ADConnection> {};

// The configuration of docs/active-directory.md reads every person user exactly once, under
// its GUID in text form, with its mail, its name (non-ASCII ones intact) and
// the status its account state gives; no computer, group or contact. The DC's search references are logged at
// debug level and do not shorten the read.
TEST_P(ADReadCliTest, EveryPersonOnceWithItsStatus) {
  LdapsearchResult independent = LdapsearchPaged(ad(), ad().base_dn, ad().person_filter);
  ASSERT_EQ(independent.error, "");
  ASSERT_FALSE(independent.references.empty());

  ProcessResult r = GetUsers(GetParam(), {"-limit", "0", "-file", "users"});
  ExpectEveryPersonRead(ad(), independent, r, dir_, "users");
  if (r.exit_code != 0) return;

  // The DC writes a reference's URL with the scheme of the connection it
  // came over: ldap:// on 389, ldaps:// on 636.
  const std::vector<std::string> lines = Lines(r.out);
  for (const std::string& url : independent.references) {
    const std::size_t scheme_end = url.find("://");
    const std::string reference = scheme_end == std::string::npos ? url : url.substr(scheme_end);
    auto mentions = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return Has(l, reference); });
    EXPECT_EQ(mentions, 1) << reference << " should be logged once:\n" << r.out.substr(0, 6000);
    for (const std::string& l : lines) {
      if (Has(l, reference)) {
        EXPECT_TRUE(l.starts_with("[DEBU] ")) << l;
      }
    }
  }
  EXPECT_FALSE(Has(r.out + r.err, ad().ReaderPassword()));
}

INSTANTIATE_TEST_SUITE_P(Transports, ADReadCliTest, ::testing::Values(ADConnection::kLdaps, ADConnection::kStartTLS),
                         [](const ::testing::TestParamInfo<ADConnection>& info) {
                           return info.param == ADConnection::kLdaps ? "Ldaps" : "StartTLS";
                         });

// AD refuses a simple bind on a plain connection (result 8); the message
// says what to configure instead, and nothing is written.
TEST_F(ADGetUsersCliTest, SimpleBindWithoutTLSNamesTheKeysThatEncrypt) {
  ProcessResult r = GetUsers(ADConnection::kPlain, {"-limit", "0", "-file", "plain"});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  for (const char* text : {"encrypted connection", "ldaps: true", "switch_to_tls: true", "LDAP Result Code 8"}) {
    EXPECT_TRUE(Has(r.out, text)) << text << " in:\n" << r.out;
  }
  EXPECT_FALSE(Has(r.out, "successful completion"));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("plain_1")));
  EXPECT_FALSE(Has(r.out + r.err, ad().ReaderPassword()));
}

// The lock-out rule the shipped configuration carries as a comment, put in
// place of the docs' disabled-bit rule: locked-out accounts come out
// blocked, every other person as the account rules give it. The bit is in a
// computed attribute, which the DC returns only when the search asks for it.
TEST_F(ADGetUsersCliTest, TheShippedLockOutRuleBlocksLockedAccounts) {
  auto shipped = util::ReadFile(std::string(KREL_SOURCE_DIR) + "/packaging/ad-connector.yml", 1 << 20);
  ASSERT_TRUE(shipped);
  const std::string commented = "\n  # set_user_status_blocked_if_attr_has_bits: ";
  const std::size_t at = shipped->find(commented);
  ASSERT_NE(at, std::string::npos) << "the shipped file has no commented lock-out rule";
  const std::string lockout_rule =
      shipped->substr(at + 5, shipped->find('\n', at + 1) - at - 5);  // without "\n  # "
  const std::string path = WriteADReadmeConfig(ad(), ADConnection::kLdaps, dir_);
  ASSERT_FALSE(path.empty());
  auto yaml = util::ReadFile(path, 1 << 20);
  ASSERT_TRUE(yaml);
  const std::string disabled_rule = "set_user_status_blocked_if_attr_has_bits: {userAccountControl: \"2\"}";
  const std::size_t rule_at = yaml->find(disabled_rule);
  ASSERT_NE(rule_at, std::string::npos) << *yaml;
  std::string with_lockout = *yaml;
  with_lockout.replace(rule_at, disabled_rule.size(), lockout_rule);
  dir_.Write("ad-connector.yml", with_lockout, 0600);

  ProcessResult r = RunADConnector({"get-users", "-config", path, "-limit", "0", "-file", "locked"}, dir_);
  ASSERT_EQ(r.exit_code, 0) << ADRunReport(r, ad().LogTail());
  std::map<std::string, std::string> status_by_mail;
  for (const std::string& record : WrittenPackageRecords(dir_, "locked")) {
    std::vector<std::string> fields;
    std::istringstream in(record);
    for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
    if (fields.size() == 5) status_by_mail[fields[1]] = fields[4];
  }
  ASSERT_FALSE(ad().PersonsWith("locked").empty());
  std::size_t checked = 0;
  for (const ADPerson& p : ad().persons) {
    if (p.mail.empty()) continue;
    std::string mail = p.mail;
    std::transform(mail.begin(), mail.end(), mail.begin(), [](unsigned char c) { return std::tolower(c); });
    auto found = status_by_mail.find(mail);
    ASSERT_NE(found, status_by_mail.end()) << p.dn;
    EXPECT_EQ(found->second, p.Has("locked") ? "blocked" : p.status) << p.dn;
    ++checked;
  }
  EXPECT_GT(checked, ad().PersonsWith("locked").size());
}

}  // namespace
}  // namespace krel::task
