// A run's plan is resolved once from the configuration and the command's
// choices: each module's part typed, and the first part that cannot be
// resolved failing the run under the step name its line always had.
#include "sync/plan.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_text.h"
#include "logger/settings.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/test_keys.h"

namespace krel::sync {
namespace {

using config::testing::ParseConfig;

// The PEM block as a YAML block scalar, indented under `public_key`.
std::string KeySection() {
  std::string pem = testing::PublicKeyPEM(testing::SharedRSAKey());
  std::string indented;
  for (std::size_t at = 0; at < pem.size();) {
    const std::size_t end = pem.find('\n', at);
    indented += "    " + pem.substr(at, end - at) + "\n";
    at = end == std::string::npos ? pem.size() : end + 1;
  }
  return "krel:\n  public_key: |\n" + indented;
}

// A directory of two search definitions, bound with `password` (a key and
// its value).
std::string Directory(const std::string& password = "password: secret") {
  return "ldap: {url: 127.0.0.1, port: 389, base_dn: \"dc=test\", user_dn: \"cn=reader,dc=test\", " + password +
         "}\n" + R"y(ldap_attribute_mapping: {user_id: uid, email: mail}
ldap_searching:
  - {base_dn: "ou=a,dc=test", filter: "(uid=*)", domain_name: "@a.org"}
  - {base_dn: "ou=b,dc=test", filter: "(uid=*)", domain_names: [b.org, a.org]}
)y";
}

class PlanTest : public ::testing::Test {
 protected:
  void SetUp() override { logger::SetHideTime(true); }
  krel::testing::LogCapture log_;
};

TEST_F(PlanTest, EachModuleGetsItsPartTypedFromTheFileAndTheChoices) {
  struct Case {
    std::string name;
    std::string params;
    std::optional<IntakePlan> flags;
    IntakePlan want;
  };
  const Case cases[] = {
      {"a synchronisation with the defaults leaves out invalid addresses only", "", std::nullopt,
       {0, ValidityFilter::kValidOnly, DomainFilter::kAll}},
      {"the params section turns the filters around",
       "params: {filtering_invalid: false, filtering_not_allowed_domains: true}\n", std::nullopt,
       {0, ValidityFilter::kAll, DomainFilter::kAllowedOnly}},
      {"get-users' flags win over the params section", "params: {filtering_not_allowed_domains: true}\n",
       IntakePlan{10, ValidityFilter::kInvalidOnly, DomainFilter::kNotAllowedOnly},
       {10, ValidityFilter::kInvalidOnly, DomainFilter::kNotAllowedOnly}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlanChoices choices;
    choices.cause = "schedule";
    choices.intake = c.flags;
    auto plan = ResolvePlan(ParseConfig(KeySection() + Directory() + c.params), choices);
    ASSERT_TRUE(plan) << plan.error().Message();
    EXPECT_EQ(plan->intake.limit, c.want.limit);
    EXPECT_EQ(plan->intake.validity, c.want.validity);
    EXPECT_EQ(plan->intake.domains, c.want.domains);
  }

  PlanChoices choices;
  choices.cause = "sync-once";
  choices.uploads = true;
  choices.read_time_limit = std::chrono::milliseconds(1500);
  auto plan = ResolvePlan(ParseConfig(KeySection() + Directory() + "params: {upload_file_max_records: 600}\n"
                                      "integration: {uri: 'http://127.0.0.1:9/u', token: t}\n"),
                          choices);
  ASSERT_TRUE(plan) << plan.error().Message();
  // One search and one converter a definition, filed under its index; the
  // domains of every definition, one leading "@" taken off.
  ASSERT_EQ(plan->searching.searches.size(), 2u);
  EXPECT_EQ(plan->searching.searches[1].index, 1);
  EXPECT_EQ(plan->searching.converters.size(), 2u);
  EXPECT_EQ(plan->searching.domains, (std::vector<std::string>{"a.org", "b.org", "a.org"}));
  EXPECT_EQ(plan->packing.max_records, 600u);
  EXPECT_EQ(plan->packing.max_size, config::kUploadDataMaxSize.default_value);
  EXPECT_EQ(plan->packing.cause, "sync-once");
  EXPECT_TRUE(plan->packing.sealer);
  ASSERT_TRUE(plan->directory);
  EXPECT_EQ(plan->directory->ReadLimit(), std::chrono::milliseconds(1500));
  ASSERT_TRUE(plan->upload);
  ASSERT_TRUE(plan->upload->upload.api) << plan->upload->upload.api.error().Message();
  EXPECT_EQ(plan->upload->upload.api->uri, "http://127.0.0.1:9/u");

  // A read-only run without sealing never resolves the integration API.
  choices.uploads = false;
  choices.seal = false;
  plan = ResolvePlan(ParseConfig(KeySection() + Directory()), choices);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_FALSE(plan->packing.sealer);
  EXPECT_FALSE(plan->upload);
}

TEST_F(PlanTest, TheFirstPartThatCannotBeResolvedFailsThePlanUnderItsStep) {
  krel::testing::TempDir dir;
  struct Case {
    std::string name;
    std::string yaml;
    std::string line;  // the start of the line that says why
  };
  const Case cases[] = {
      {"no search definition, and no key either", "ldap: {url: 127.0.0.1}\n", "[ERRO] GetUsers.GetLDAPSearches: "},
      {"no key", Directory(), "[DEBU] GetUsers.encrypt.New.NESTED: "},
      {"a password file that is not there", KeySection() + Directory("password_file: " + dir.File("absent")),
       "[DEBU] GetUsers.ldapProvider.New.NESTED: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = log_.Lines().size();
    auto plan = ResolvePlan(ParseConfig(c.yaml), PlanChoices{});
    ASSERT_FALSE(plan);
    bool said = false;
    const std::vector<std::string> lines = log_.Lines();
    for (std::size_t i = before; i < lines.size(); ++i) said = said || lines[i].starts_with(c.line);
    EXPECT_TRUE(said) << log_.Text();
  }
}

}  // namespace
}  // namespace krel::sync
