// The DNs one search has delivered: a repeat is told, a new name never is.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "provider/seen_names.h"

namespace krel::provider {
namespace {

std::string DN(int i) { return fmt::format("uid=user{},ou=users,dc=x", i); }

// Grown well past many splits of its buckets: every name is new once and a
// repeat ever after, and the table takes less than 8 bytes a name.
TEST(SeenNamesTest, EveryNameIsNewOnceAndARepeatAfterwardsAtLessThanEightBytesEach) {
  constexpr int kNames = 300000;
  SeenNames seen;
  for (int i = 0; i < kNames; ++i) ASSERT_TRUE(seen.Insert(DN(i))) << i;
  EXPECT_EQ(seen.Size(), static_cast<std::size_t>(kNames));
  for (int i = 0; i < kNames; i += 7) EXPECT_FALSE(seen.Insert(DN(i))) << i;
  EXPECT_EQ(seen.Size(), static_cast<std::size_t>(kNames));
  EXPECT_TRUE(seen.Insert(DN(kNames)));
  EXPECT_LE(seen.Bytes(), static_cast<std::size_t>(kNames) * 8) << "bytes a name: " << seen.Bytes() / kNames;
}

// Names whose hashes share the top bits, the bottom bits, or all bits:
// those that differ are all kept, and one that collides is reported as a
// repeat (the search then fails naming it), never taken for new.
TEST(SeenNamesTest, HashesThatCollideAreARepeatAndNearMissesAreNot) {
  struct Case {
    std::string name;
    SeenNames::HashFunction hash;
    bool second_is_new;
  };
  const Case cases[] = {
      {"all bits equal", [](std::string_view) -> std::uint64_t { return 42; }, false},
      {"only the lowest bit differs",
       [](std::string_view n) -> std::uint64_t { return 0xff00000000000000ull | (n[5] & 1); }, true},
      {"only the lowest bit of the top byte differs",
       [](std::string_view n) -> std::uint64_t { return 5 | (std::uint64_t(n[5] & 1) << 56); }, true},
      {"only the highest bit differs",
       [](std::string_view n) -> std::uint64_t { return 5 | (std::uint64_t(n[5] & 1) << 63); }, true},
  };
  for (const Case& c : cases) {
    SeenNames seen(c.hash);
    EXPECT_TRUE(seen.Insert("uid=a0,dc=x")) << c.name;
    EXPECT_EQ(seen.Insert("uid=a1,dc=x"), c.second_is_new) << c.name;
    EXPECT_FALSE(seen.Insert("uid=a0,dc=x")) << c.name;
  }
  // Many names in one bucket and its splits: hashes that differ only in
  // their lowest bits, or only in their highest, stay apart through every
  // split (past 65,536 names the buckets split).
  const struct {
    std::string name;
    SeenNames::HashFunction hash;
  } crowds[] = {
      {"lowest bits", [](std::string_view n) -> std::uint64_t { return std::stoull(std::string(n.substr(4))); }},
      {"highest bits", [](std::string_view n) -> std::uint64_t { return std::stoull(std::string(n.substr(4))) << 40; }},
  };
  for (const auto& crowd : crowds) {
    SCOPED_TRACE(crowd.name);
    constexpr int kCrowd = 70000;
    SeenNames crowded(crowd.hash);
    for (int i = 0; i < kCrowd; ++i) ASSERT_TRUE(crowded.Insert(fmt::format("uid={}", i))) << i;
    for (int i = 0; i < kCrowd; i += 13) ASSERT_FALSE(crowded.Insert(fmt::format("uid={}", i))) << i;
    EXPECT_EQ(crowded.Size(), static_cast<std::size_t>(kCrowd));
  }
}

}  // namespace
}  // namespace krel::provider
