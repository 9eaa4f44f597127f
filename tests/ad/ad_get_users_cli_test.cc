// get-users end to end against a real Active Directory: the built binary
// reads the Samba AD DC fixture's whole domain from its root, over more
// pages than the DC's repeated paging cookie used to allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/package_format.h"
#include "support/ad_connector.h"
#include "support/ad_domain.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/read_file.h"

namespace krel::task {
namespace {

using namespace krel::testing;

constexpr std::chrono::minutes kRunLimit{5};
constexpr std::size_t kPackageLimit = 64 << 20;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ADGetUsersCliTest : public ADDomainTest {
 protected:
  // The trusted CA comes from ldap.ca_file alone: whatever the test's
  // environment says about OpenSSL's roots is removed.
  ProcessResult GetUsers(ADConnection connection, const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"get-users", "-config", WriteADReadmeConfig(ad(), connection, dir_)};
    args.insert(args.end(), flags.begin(), flags.end());
    ProcessOptions options;
    options.env = {{"LOGGING_WITHOUT_TIME", "1"}, {"LOG_LEVEL", "-1"}, {"CLI_MODE", std::nullopt},
                   {"SSL_CERT_FILE", std::nullopt}, {"SSL_CERT_DIR", std::nullopt}};
    options.cwd = dir_.Dir().string();
    options.timeout = kRunLimit;
    return RunProcess(ConnectorBinary(), args, options);
  }

  // The record lines of the packages get-users wrote as <prefix>_1, _2, ...
  std::vector<std::string> PackageRecords(const std::string& prefix) {
    std::vector<std::string> records;
    for (int n = 1; std::filesystem::exists(dir_.File(prefix + "_" + std::to_string(n))); ++n) {
      auto bytes = util::ReadFile(dir_.File(prefix + "_" + std::to_string(n)), kPackageLimit);
      EXPECT_TRUE(bytes) << bytes.error().Message();
      if (!bytes) continue;
      auto view = core::ReadPackage(*bytes);
      EXPECT_TRUE(view) << view.error().Message();
      if (view) records.insert(records.end(), view->records.begin(), view->records.end());
    }
    return records;
  }

  TempDir dir_;
};

class ADReadCliTest : public ADGetUsersCliTest, public ::testing::WithParamInterface<ADConnection> {};

// The README's configuration reads every person user exactly once, under
// its GUID in text form, with its mail, its name (non-ASCII ones intact) and
// the status its account state gives; no computer, group or contact. The DC's search references are logged at
// debug level and do not shorten the read.
TEST_P(ADReadCliTest, EveryPersonOnceWithItsStatus) {
  LdapsearchResult independent = LdapsearchPaged(ad(), ad().base_dn, ad().person_filter);
  ASSERT_EQ(independent.error, "");
  ASSERT_FALSE(independent.references.empty());

  ProcessResult r = GetUsers(GetParam(), {"-limit", "0", "-file", "users"});
  ASSERT_EQ(r.exit_code, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0) << r.err
                            << "\nthe DC's log ends with:\n" << ad().LogTail();
  EXPECT_TRUE(Has(r.out, "[INFO] getUsers: successful completion of obtaining users")) << r.out;
  std::vector<std::string> differences = DifferencesFromDomain(ad(), independent, PackageRecords("users"));
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);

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
