// get-users end to end against a real Active Directory: the built binary
// reads the Samba AD DC fixture's whole domain from its root, over more
// pages than the DC's repeated paging cookie used to allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/ad_cli.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_match.h"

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

}  // namespace
}  // namespace krel::task
