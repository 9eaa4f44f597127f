// The safeguard section: decoding, defaults, checks, and how check-config
// shows its problems.
#include <gtest/gtest.h>

#include "config/config_text.h"
#include "config/general.h"
#include "support/log_capture.h"
#include "task/check_config.h"

namespace krel::config {
namespace {

using testing::ParseConfig;

// Follows YAML text through the stages a safeguard section passes. Decoding comes first: ParseText
// fails on a value of the wrong kind or a repeated key. ResolveSafeguard then fills in defaults
// and checks the path and the ranges, giving an error, an empty optional when there is no section,
// or the settings. LogConfigProblems writes that second stage's error to the log, so a text has to
// decode before the later stages can judge it.
TEST(SafeguardConfigTest, AbsentSectionMeansNoGuardAndPresentOneTakesDefaults) {
  struct Case {
    std::string yaml;
    std::optional<config::Safeguard> want;
  };
  // The expected values stand in the order state_file, max_drop_percent, min_users, max_removed,
  // so 20 and 1 are the defaults of the middle two. An empty state_file counts as not given, but a
  // 0 is kept as written and must not be taken for a missing value.
  const Case cases[] = {
      {"", std::nullopt},
      // A key with nothing under it is no section, as for the other sections.
      {"safeguard:\n", std::nullopt},
      {"safeguard: {}", config::Safeguard{kDefaultSafeguardStateFile, 20, 1, std::nullopt}},
      {"safeguard: {state_file: \"\"}", config::Safeguard{kDefaultSafeguardStateFile, 20, 1, std::nullopt}},
      {"safeguard: {state_file: /srv/k/s.json}", config::Safeguard{"/srv/k/s.json", 20, 1, std::nullopt}},
      {"safeguard: {max_drop_percent: 0, min_users: 0}",
       config::Safeguard{kDefaultSafeguardStateFile, 0, 0, std::nullopt}},
      {"safeguard:\n  max_drop_percent: 100\n  min_users: 4294967295\n",
       config::Safeguard{kDefaultSafeguardStateFile, 100, 4294967295u, std::nullopt}},
      // max_removed has no default: without it, removals are limited by share only.
      {"safeguard: {max_removed: 500}", config::Safeguard{kDefaultSafeguardStateFile, 20, 1, 500u}},
      {"safeguard: {max_removed: 0}", config::Safeguard{kDefaultSafeguardStateFile, 20, 1, 0u}},
  };
  for (const Case& c : cases) {
    auto got = ParseConfig(c.yaml).ResolveSafeguard();
    ASSERT_TRUE(got) << c.yaml << ": " << got.error().Message();
    ASSERT_EQ(got->has_value(), c.want.has_value()) << c.yaml;
    // Both sides are empty here, and reading a field through an empty optional would be undefined.
    if (!c.want) continue;
    EXPECT_EQ((*got)->state_file, c.want->state_file) << c.yaml;
    EXPECT_EQ((*got)->max_drop_percent, c.want->max_drop_percent) << c.yaml;
    EXPECT_EQ((*got)->min_users, c.want->min_users) << c.yaml;
    EXPECT_EQ((*got)->max_removed, c.want->max_removed) << c.yaml;
  }
}

TEST(SafeguardConfigTest, ValuesOfTheWrongKindAreDecodingErrorsNamingTheLine) {
  struct Case {
    std::string yaml;
    std::string mentions;
  };
  // Columns count from 1 and point at the value, not the key: `safeguard: ` fills 11 characters,
  // so `on` starts at column 12.
  const Case cases[] = {
      {"safeguard: on", "line 1, column 12: safeguard: expected a mapping"},
      {"safeguard: [a]", "line 1, column 12: safeguard: expected a mapping"},
      {"version: 1\nsafeguard:\n  max_drop_percent: \"20\"\n", "line 3, column 21: safeguard.max_drop_percent"},
      {"safeguard:\n  max_drop_percent: 12.5\n", "line 2, column 21: safeguard.max_drop_percent"},
      {"safeguard:\n  min_users: many\n", "line 2, column 14: safeguard.min_users"},
      {"safeguard:\n  max_removed: 1.5\n", "line 2, column 16: safeguard.max_removed"},
      {"safeguard:\n  state_file: [a, b]\n", "line 2, column 15: safeguard.state_file"},
      {"safeguard:\n  min_users: 1\n  min_users: 2\n", "safeguard.min_users: key is given twice"},
  };
  for (const Case& c : cases) {
    auto g = ParseText(c.yaml);
    ASSERT_FALSE(g) << c.yaml;
    EXPECT_NE(g.error().Message().find(c.mentions), std::string::npos) << c.yaml << " -> " << g.error().Message();
  }
}

TEST(SafeguardConfigTest, EveryProblemOfTheSectionIsNamedAtOnce) {
  // These values are of the right kind, so they decode and only the checks reject them. The last
  // two lie just outside 32 unsigned bits: cut to that width, -1 would become 4294967295 and
  // 4294967296 would become 0, both of them allowed.
  auto got = ParseConfig(
                 "safeguard:\n  state_file: state.json\n  max_drop_percent: 101\n  min_users: -1\n"
                 "  max_removed: 4294967296\n")
                 .ResolveSafeguard();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "problems in safeguard configuration: [safeguard.state_file must be an absolute path, found "
            "`state.json`; safeguard.max_drop_percent must be from 0 to 100, found 101; safeguard.min_users must "
            "be from 0 to 4294967295, found -1; safeguard.max_removed must be from 0 to 4294967295, found "
            "4294967296]");
}

TEST(SafeguardConfigTest, CheckConfigLogsTheSectionsProblems) {
  const krel::testing::LogCapture log;
  (void)task::LogConfigProblems(ParseConfig("safeguard: {max_drop_percent: -5}"));
  EXPECT_NE(log.Text().find("checkConfig.GetSafeguard: problems in safeguard configuration: "
                            "[safeguard.max_drop_percent must be from 0 to 100, found -5]"),
            std::string::npos)
      << log.Text();

  const krel::testing::LogCapture clean;
  (void)task::LogConfigProblems(ParseConfig("safeguard: {}"));
  // Looks only for this section's check, since a configuration holding nothing else may still have
  // problems logged for its other parts.
  EXPECT_EQ(clean.Text().find("GetSafeguard"), std::string::npos) << clean.Text();
}

}  // namespace
}  // namespace krel::config
