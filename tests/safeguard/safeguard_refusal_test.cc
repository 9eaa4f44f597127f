// When the deletion safeguard refuses a snapshot, and what it says then.
#include <gtest/gtest.h>

#include "safeguard/refusal.h"

namespace krel::safeguard {
namespace {

std::optional<SnapshotState> Previous(std::optional<std::uint32_t> records) {
  if (!records) return std::nullopt;
  return SnapshotState{"prev-id", util::ZonedTime::Now(), *records, kStateFormatCountOnly};
}

// A state of an earlier version: the snapshot is compared by count.
TEST(SafeguardRefusalTest, ByCountRefusesBelowTheMinimumOrBeyondTheAllowedDrop) {
  struct Case {
    std::uint32_t max_drop;
    std::uint32_t min_users;
    std::optional<std::uint32_t> previous;
    std::uint32_t records;
    std::optional<std::string> says;  // none: sent
  };
  const Case cases[] = {
      // First run: only the minimum applies.
      {20, 1, std::nullopt, 1, std::nullopt},
      {20, 1, std::nullopt, 0,
       "the snapshot has 0 users, no snapshot was accepted before; fewer than min_users 1"},
      {20, 0, std::nullopt, 0, std::nullopt},
      // Exactly the allowed share passes; one user more does not.
      {20, 1, 100, 80, std::nullopt},
      {20, 1, 100, 79,
       "the snapshot has 79 users, the last accepted one (prev-id) had 100: 21.0% fewer; more than "
       "max_drop_percent 20%"},
      {20, 1, 1000, 801, std::nullopt},
      {20, 1, 1000, 799, "799 users, the last accepted one (prev-id) had 1000: 20.1% fewer"},
      {20, 1, 7, 6, std::nullopt},  // 14.3%
      {10, 1, 7, 6, "14.3% fewer; more than max_drop_percent 10%"},
      // Growth and an unchanged count always pass the drop check.
      {0, 1, 50, 50, std::nullopt},
      {0, 1, 50, 51, std::nullopt},
      {0, 1, 50, 49, "2.0% fewer; more than max_drop_percent 0%"},
      // 100 allows any drop but not below the minimum.
      {100, 1, 50, 1, std::nullopt},
      {100, 1, 50, 0, "the snapshot has 0 users, the last accepted one (prev-id) had 50: 100.0% fewer; fewer "
                      "than min_users 1"},
      {100, 60, 50, 55, "the snapshot has 55 users, the last accepted one (prev-id) had 50: 0.0% fewer; fewer "
                        "than min_users 60"},
      // A previous snapshot of none: nothing to drop from.
      {20, 0, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const config::Safeguard settings{"/state.json", c.max_drop, c.min_users, std::nullopt};
    const auto got = Refusal(settings, Comparison{Previous(c.previous), c.records, std::nullopt, std::nullopt});
    const std::string name = ::testing::PrintToString(std::make_tuple(c.max_drop, c.min_users, c.previous, c.records));
    if (!c.says) {
      EXPECT_FALSE(got) << name << ": " << *got;
      continue;
    }
    ASSERT_TRUE(got) << name;
    EXPECT_NE(got->find(*c.says), std::string::npos) << name << ": " << *got;
  }
}

// With the users known, removals are counted by id: churn that keeps the
// count no longer passes.
TEST(SafeguardRefusalTest, ByUserCountsRemovalsByIdAgainstBothLimits) {
  struct Case {
    std::uint32_t max_drop;
    std::optional<std::uint32_t> max_removed;
    std::uint32_t previous;
    UserChanges changes;
    std::optional<std::string> says;  // the whole text; none: sent
  };
  const std::string had100 = "the snapshot has 100 users, the last accepted one (prev-id) had 100: ";
  const Case cases[] = {
      {20, std::nullopt, 100, {30, 30, 5, 65},
       had100 + "30 removed (30.0%), 30 added, 5 changed; more than max_drop_percent 20%"},
      {20, std::nullopt, 100, {20, 20, 0, 80}, std::nullopt},
      {20, 25, 100, {20, 20, 0, 80}, std::nullopt},
      {100, 25, 100, {25, 25, 0, 75}, std::nullopt},
      {100, 25, 100, {26, 26, 0, 74}, had100 + "26 removed (26.0%), 26 added, 0 changed; more than max_removed 25"},
      {20, 25, 100, {30, 30, 0, 70},
       had100 + "30 removed (30.0%), 30 added, 0 changed; more than max_drop_percent 20%; more than max_removed 25"},
      {100, 0, 100, {1, 1, 0, 99}, had100 + "1 removed (1.0%), 1 added, 0 changed; more than max_removed 0"},
      // Changes and additions alone never refuse.
      {0, 0, 100, {50, 0, 100, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    const config::Safeguard settings{"/state.json", c.max_drop, 1, c.max_removed};
    const std::uint32_t records = c.previous - c.changes.removed + c.changes.added;
    const SnapshotState previous{"prev-id", util::ZonedTime::Now(), c.previous, kStateFormatPerUser};
    const auto got = Refusal(settings, Comparison{previous, records, c.changes, std::nullopt});
    const std::string name =
        ::testing::PrintToString(std::make_tuple(c.max_drop, c.max_removed, c.changes.removed, c.changes.added));
    if (!c.says) {
      EXPECT_FALSE(got) << name << ": " << *got;
      continue;
    }
    ASSERT_TRUE(got) << name;
    EXPECT_EQ(*got, *c.says) << name;
  }
}

// A state older than the platform's is refused whatever the counts, and the
// way past it says why.
TEST(SafeguardRefusalTest, AStateOlderThanThePlatformsIsRefusedNamingBothSnapshots) {
  const config::Safeguard settings{"/var/lib/k/state.json", 20, 1, std::nullopt};
  const SnapshotState previous{"prev-id", util::ZonedTime::Now(), 10, kStateFormatPerUser};
  const std::string older = "the safeguard state /var/lib/k/state.json is older than the platform's: ";

  const Comparison behind{previous, 10, UserChanges{0, 0, 0, 10}, "platform-id"};
  EXPECT_EQ(Refusal(settings, behind),
            "the snapshot has 10 users, the last accepted one (prev-id) had 10: 0 removed (0.0%), 0 added, "
            "0 changed; " + older + "it holds snapshot prev-id, the platform accepted platform-id last");
  EXPECT_NE(WayPast(behind).find("was not written"), std::string::npos) << WayPast(behind);

  const Comparison lost{std::nullopt, 10, UserChanges{10, 0, 0, 0}, "platform-id"};
  EXPECT_EQ(Refusal(settings, lost), "the snapshot has 10 users, no snapshot was accepted before; " + older +
                                         "it holds no snapshot, the platform accepted platform-id last");

  const Comparison in_step{previous, 10, UserChanges{0, 0, 0, 10}, std::nullopt};
  EXPECT_FALSE(Refusal(settings, in_step));
  EXPECT_EQ(WayPast(in_step),
            "If the users were really removed, run `krel-ad-connector sync-once -allow-drop true` once");
}

}  // namespace
}  // namespace krel::safeguard
