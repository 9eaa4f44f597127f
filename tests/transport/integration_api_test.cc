#include <gtest/gtest.h>

#include "transport/integration_api.h"

#include <functional>

#include "config/general.h"
#include "config/config_text.h"
#include "support/temp_dir.h"

namespace krel::config {
namespace {

using krel::testing::TempDir;

// The fields of the resolved record a case checks.
struct WantedSettings {
  std::string uri;
  std::string token;
  std::string proxy_url;
};

// The expected outcome of one accessor: an error text, or the record.
struct Want {
  std::string error;
  WantedSettings api;
};

struct IntegrationCase {
  const char* name;
  std::function<IntegrationSection(const TempDir&)> section;
  Want upload;
  Want test_conn;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const IntegrationCase& c, std::ostream* os) { *os << c.name; }

const char* const kTokenSecret = "tok-9f8e7d6c";

void Check(const base::Result<IntegrationAPI>& got, const Want& want, const IntegrationSection& section) {
  if (!want.error.empty()) {
    ASSERT_FALSE(got) << "URI " << got->uri;
    EXPECT_EQ(got.error().Message(), want.error);
    testing::ExpectNoPieceOf(got.error().Message(), section.token);
    return;
  }
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->uri, want.api.uri);
  EXPECT_EQ(got->token, want.api.token);
  EXPECT_EQ(got->proxy_url, want.api.proxy_url);
}

class IntegrationAPITest : public ::testing::TestWithParam<IntegrationCase> {};

TEST_P(IntegrationAPITest, UploadAndConnectionTestSettings) {
  TempDir dir;
  General g;
  g.integration = GetParam().section(dir);
  {
    SCOPED_TRACE("uploads");
    Check(transport::UploadAPI(g.integration), GetParam().upload, g.integration);
  }
  {
    SCOPED_TRACE("connection test");
    Check(transport::ConnectionTestAPI(g.integration), GetParam().test_conn, g.integration);
  }
}

IntegrationSection Section(std::string uri, std::string test_uri, std::string token, std::string proxy = "") {
  IntegrationSection s;
  s.uri = std::move(uri);
  s.connection_test_uri = std::move(test_uri);
  s.token = std::move(token);
  s.proxy_url = std::move(proxy);
  return s;
}

std::function<IntegrationSection(const TempDir&)> Fixed(IntegrationSection s) {
  return [s](const TempDir&) { return s; };
}

std::function<IntegrationSection(const TempDir&)> WithTokenFile(IntegrationSection s, std::string content) {
  return [s, content](const TempDir& dir) {
    IntegrationSection out = s;
    out.token_file = dir.Write("token", content, 0600);
    return out;
  };
}

INSTANTIATE_TEST_SUITE_P(
    Sections, IntegrationAPITest,
    ::testing::Values(
        IntegrationCase{
            "NothingSet",
            Fixed(Section("", "", "")),
            {"problems in integration API configuration: [no uri specified for connection; "
             "integration token not specified]",
             {}},
            {"problems in test connect integration API configuration: [no uri specified for connection "
             "testing; integration token not specified]",
             {}}},
        IntegrationCase{"UrisTrimmedTokenTrimmedProxyAsWrittenInBoth",
                        Fixed(Section(" https://krel.test/upload \n", "\thttps://krel.test/ping",
                                      std::string("  ") + kTokenSecret + "\n", " http://127.0.0.1:3128 ")),
                        {"", {"https://krel.test/upload", kTokenSecret, " http://127.0.0.1:3128 "}},
                        {"", {"https://krel.test/ping", kTokenSecret, " http://127.0.0.1:3128 "}}},
        IntegrationCase{
            "OnlyTheConnectionTestUriMissing",
            Fixed(Section("https://krel.test/upload", "  ", kTokenSecret)),
            {"", {"https://krel.test/upload", kTokenSecret, ""}},
            {"problems in test connect integration API configuration: [no uri specified for connection "
             "testing]",
             {}}},
        IntegrationCase{"UriMissingWithTokenSet",
                        Fixed(Section("", "https://krel.test/ping", kTokenSecret)),
                        {"problems in integration API configuration: [no uri specified for connection]", {}},
                        {"", {"https://krel.test/ping", kTokenSecret, ""}}},
        IntegrationCase{"BlankTokenGivesEmptyToken",
                        Fixed(Section("https://u", "https://t", " \t ")),
                        {"", {"https://u", "", ""}},
                        {"", {"https://t", "", ""}}},
        IntegrationCase{"TokenFileTrimmedAndWinsOverToken",
                        WithTokenFile(Section("https://u", "https://t", "inline-token"),
                                      std::string(kTokenSecret) + "\r\n"),
                        {"", {"https://u", kTokenSecret, ""}},
                        {"", {"https://t", kTokenSecret, ""}}},
        IntegrationCase{"EmptyTokenFileGivesEmptyToken",
                        WithTokenFile(Section("https://u", "https://t", "inline-token"), ""),
                        {"", {"https://u", "", ""}},
                        {"", {"https://t", "", ""}}}),
    [](const ::testing::TestParamInfo<IntegrationCase>& info) { return info.param.name; });

TEST(IntegrationTokenTest, UnreadableTokenFileGivesTheSystemReasonAndNoSecret) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {dir.File("absent"), "open " + dir.File("absent") + ": No such file or directory"},
      {dir.Dir().string(), "read " + dir.Dir().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    General g;
    g.integration = Section("", "https://t", kTokenSecret);
    g.integration.token_file = c.path;
    base::Result<IntegrationAPI> upload = transport::UploadAPI(g.integration);
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().Message(),
              "problems in integration API configuration: [no uri specified for connection; "
              "loading an integration token from a file:" +
                  c.reason + "]");
    base::Result<IntegrationAPI> test_conn = transport::ConnectionTestAPI(g.integration);
    ASSERT_FALSE(test_conn);
    EXPECT_EQ(
        test_conn.error().Message(),
        "problems in test connect integration API configuration: [loading an integration token from a file:" +
            c.reason + "]");
  }
}

TEST(IntegrationTokenTest, SectionReadFromTheConfigurationFile) {
  const General g = testing::ParseConfig(R"y(
integration:
  uri: https://krel.test/api/upload
  connection_test_uri: https://krel.test/api/test
  token: " abc "
  proxy_url: http://127.0.0.1:8080
)y");
  base::Result<IntegrationAPI> got = transport::UploadAPI(g.integration);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->uri, "https://krel.test/api/upload");
  EXPECT_EQ(got->token, "abc");
  EXPECT_EQ(got->proxy_url, "http://127.0.0.1:8080");
}

}  // namespace
}  // namespace krel::config
