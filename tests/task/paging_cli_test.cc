// sync-once against a directory that pages badly: the built binary reads a
// scripted server and uploads to a fake integration API. A server that makes
// no progress fails the run before anything is sent; one that repeats its
// cookie while sending new entries is read to the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "sync/package_format.h"
#include "encrypt/envelope_open.h"
#include "support/connector_config.h"
#include "support/fake_integration_api.h"
#include "support/process.h"
#include "support/scripted_directory.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::task {
namespace {

using namespace krel::testing;
using ::testing::HasSubstr;

constexpr const char* kPagingToken = "paging-token-9d2f";

struct Outcome {
  ProcessResult result;
  std::size_t records = 0;  // users in every package the API received
  std::size_t uploads = 0;
};

Outcome SyncOnce(const ScriptedDirectory& directory, FakeIntegrationAPI& api) {
  TempDir dir;
  ConnectorConfig config = ScriptedDirectoryConfig(directory.Port());
  config.extra = fmt::format("integration:\n  uri: {}\n  token: {}\n", api.URL("/upload"), kPagingToken);
  api.SetEnvelopeOpener([](std::string_view bytes) { return encrypt::OpenEnvelope(SharedRSAKey().get(), bytes); });
  ProcessOptions options = ConnectorOptions();
  options.env["LOG_LEVEL"] = "-1";
  Outcome run;
  run.result = RunProcess(ConnectorBinary(), {"sync-once", "-config", config.Write(dir)}, options);
  for (const RecordedRequest& r : api.Requests()) {
    ++run.uploads;
    if (r.parts.empty() || !r.parts[0].opened || !*r.parts[0].opened) continue;
    if (auto view = sync::ReadPackage(**r.parts[0].opened)) run.records += view->records.size();
  }
  return run;
}

TEST(PagingCliTest, NoProgressFailsTheRunAndNothingIsSent) {
  struct Case {
    std::string name;
    std::vector<ScriptedPage> pages;
    std::string error;  // empty: the read completes
    std::size_t records;
  };
  std::vector<ScriptedPage> same_cookie(5, ScriptedPage{100, "the-same"});
  same_cookie.push_back({7, ""});
  const Case cases[] = {
      {"the same cookie with new entries every page", same_cookie, "", 507},
      // The first page again after a cookie reads as a forgotten cookie:
      // the read starts again once, and a second time fails it.
      {"a page sent again, also after the restart",
       {{100, "a"}, {100, "b", false, 0}, {100, "a", false, 0}, {100, "b", false, 0}},
       "ldap: the server sent the entry uid=user1,ou=users,dc=x twice in one search", 0},
      {"cookies that cycle a, b, a, b, also after the restart",
       {{100, "a"}, {100, "b"}, {100, "a", false, 0}, {100, "a", false, 0}, {100, "b"}, {100, "a", false, 0}},
       "ldap: the server sent the entry uid=user1,ou=users,dc=x twice in one search", 0},
      {"one entry again in the middle of a page", {{100, "a"}, {100, "b", false, 50}, {1, ""}},
       "ldap: the server sent the entry uid=user51,ou=users,dc=x twice in one search", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDirectory directory(c.pages);
    FakeIntegrationAPI api;
    const Outcome run = SyncOnce(directory, api);
    if (c.error.empty()) {
      ASSERT_EQ(run.result.exit_code, 0) << run.result.out;
      EXPECT_EQ(run.uploads, 1u);
      EXPECT_EQ(run.records, c.records);
    } else {
      EXPECT_EQ(run.result.exit_code, 1) << run.result.out;
      EXPECT_THAT(run.result.out, HasSubstr("[ERRO] LDAPProvider.searchEntries.paging: "));
      EXPECT_THAT(run.result.out, HasSubstr(c.error));
      EXPECT_EQ(run.uploads, 0u);
    }
  }
}

}  // namespace
}  // namespace krel::task
