/*
 * Pins how FlagStore reads a set of flags, each with a list of values, as typed values and as
 * overrides of the configuration file. A flag can be absent, present without a value, or given
 * several times, and the getters treat these states differently. The -config flag is already
 * checked in FromFlags, so a store that exists has at most one path. The later tests write a
 * temporary file and call ParseConfig, whose argument says whether the flags are laid over the
 * file's values.
 */
#include "config/flag_store.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"

namespace krel::config {
namespace {

using krel::testing::TempDir;
using namespace std::chrono_literals;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On an error it
// returns null, which the tests below would dereference, so pass only flags that FromFlags
// accepts.
std::unique_ptr<FlagStore> Make(Flags flags) {
  auto p = FlagStore::FromFlags(std::move(flags));
  EXPECT_TRUE(p) << p.error().Message();
  return p ? std::move(*p) : nullptr;
}

// An empty path is not an error here: {""} and a missing flag both give "". Only ParseConfig
// refuses them.
TEST(ProviderTest, ConfigFlagMustHaveOneValue) {
  struct Case {
    Flags flags;
    std::string want_error;
    std::string want_path;
  };
  const Case cases[] = {
      {{{"config", {}}}, "-config flag not set value", ""},
      {{{"config", {"a.yml", "b.yml"}}}, "-config flag has more than one value", ""},
      {{{"config", {"b.yml"}}}, "", "b.yml"},
      {{{"config", {""}}}, "", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    auto p = FlagStore::FromFlags(c.flags);
    if (!c.want_error.empty()) {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().Message(), c.want_error);
    } else {
      ASSERT_TRUE(p);
      EXPECT_EQ((*p)->ConfigPath(), c.want_path);
    }
  }
}

// The bounds are those of 32 bits: 4294967295 is read, 4294967296 is refused. A sign is refused as
// well, even in "+1".
TEST(ProviderTest, TypedFlags) {
  auto p = Make({{"limit", {"5"}},
                 {"empty", {}},
                 {"two", {"5", "6"}},
                 {"abc", {"abc"}},
                 {"big", {"4294967296"}},
                 {"max", {"4294967295"}},
                 {"neg", {"-1"}},
                 {"plus", {"+1"}},
                 {"yes", {"yes"}},
                 {"off", {"False"}},
                 {"on", {"T"}}});

  EXPECT_EQ(*p->GetFlagUint("limit"), 5u);
  EXPECT_EQ(*p->GetFlagUint("max"), 4294967295u);
  EXPECT_EQ(*p->GetFlagUintDefault("absent", 10), 10u);
  EXPECT_EQ(*p->GetFlagStr("limit"), "5");
  EXPECT_EQ(*p->GetFlagStrDefault("absent", "d"), "d");
  // Two dereferences, one for the result and one for the optional value in it. A flag given
  // without a value counts as true.
  EXPECT_EQ(**p->GetFlagBool("empty"), true);
  // One dereference: the call succeeds but holds no value, so an absent flag can be told from one
  // set to false.
  EXPECT_FALSE(*p->GetFlagBool("absent"));
  EXPECT_EQ(*p->GetFlagBoolDefault("absent", true), true);
  EXPECT_EQ(*p->GetFlagBoolDefault("off", true), false);
  EXPECT_EQ(**p->GetFlagBool("on"), true);

  struct ErrCase {
    base::Error err;
    std::string want;
  };
  // A default stands in only for an absent flag. GetFlagUintDefault("empty", 3) and
  // GetFlagStrDefault("two", "d") still fail, so a mistyped command line is not hidden by the
  // default.
  const ErrCase errors[] = {
      {p->GetFlagStr("absent").error(), "-absent flag not set"},
      {p->GetFlagStr("empty").error(), "-empty flag not set value"},
      {p->GetFlagStr("two").error(), "-two flag has more than one value"},
      {p->GetFlagUint("absent").error(), "-absent flag not set"},
      {p->GetFlagUint("empty").error(), "-empty flag not set value"},
      {p->GetFlagUint("two").error(), "-two flag has more than one value"},
      {p->GetFlagUint("abc").error(), "value of flag abc must be uint"},
      {p->GetFlagUint("big").error(), "value of flag big must be uint"},
      {p->GetFlagUint("neg").error(), "value of flag neg must be uint"},
      {p->GetFlagUint("plus").error(), "value of flag plus must be uint"},
      {p->GetFlagUintDefault("empty", 3).error(), "-empty flag not set value"},
      {p->GetFlagStrDefault("two", "d").error(), "-two flag has more than one value"},
      {p->GetFlagBool("yes").error(), "value of flag yes must be true|false"},
      {p->GetFlagBool("two").error(), "-two flag has more than one value"},
      {p->GetFlagBoolDefault("yes", false).error(), "value of flag yes must be true|false"},
  };
  for (const ErrCase& c : errors) EXPECT_EQ(c.err.Message(), c.want);
}

// Flags come out sorted by name, with the name repeated for each value. A flag without values,
// here "encrypt", is left out.
TEST(ProviderTest, GetFlagsListsValuesOnly) {
  auto p = Make({{"config", {"/etc/krel/ad-connector.yml"}}, {"limit", {"5"}}, {"encrypt", {}},
                 {"base-dn", {"dn1", "dn2"}}});
  EXPECT_EQ(p->FlagsText(), "-base-dn dn1 -base-dn dn2 -config /etc/krel/ad-connector.yml -limit 5");
}

// With no path, ParseConfigIfSet succeeds with an empty optional, while ParseConfig reports an
// error.
TEST(ProviderTest, ConfigOnlyWithAPath) {
  auto p = Make({{"config", {""}}});
  auto maybe = p->ParseConfigIfSet();
  ASSERT_TRUE(maybe);
  EXPECT_FALSE(maybe->has_value());
  auto g = p->ParseConfig(false);
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().Message(), "-config flag not set");
}

TEST(ProviderTest, OverridesReplaceSingularFieldsByPosition) {
  TempDir dir;
  std::string path = dir.Write("c.yml", R"yaml(
ldap_searching:
  - base_dn: ou=file1
    filter: (f1)
  - base_dns: [ou=list]
    filters: ["(l)"]
)yaml");
  // The n-th value goes to the n-th section. The third base-dn has no section and is dropped
  // without an error; the single filter changes only the first section.
  auto p = Make({{"config", {path}}, {"base-dn", {"dn1", "dn2", "dn3"}}, {"filter", {"(x)"}}});

  // Loaded without overrides first, so that the next call starts from a file already parsed.
  auto plain = p->ParseConfig(false);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ldap_searching[0].base_dn, "ou=file1");

  auto g = p->ParseConfig(true);
  ASSERT_TRUE(g) << g.error().Message();
  ASSERT_EQ(g->ldap_searching.size(), 2u);
  EXPECT_EQ(g->ldap_searching[0].base_dn, "dn1");
  EXPECT_EQ(g->ldap_searching[0].filter, "(x)");
  EXPECT_EQ(g->ldap_searching[1].base_dn, "dn2");
  EXPECT_EQ(g->ldap_searching[1].base_dns, std::vector<std::string>{"ou=list"});
  EXPECT_EQ(g->ldap_searching[1].filter, "");
  EXPECT_EQ(g->ldap_searching[1].filters, std::vector<std::string>{"(l)"});
  // The file is parsed once while its text stays the same: the overrides
  // changed a copy, not what the next load starts from.
  EXPECT_EQ(p->ParseConfig(false)->ldap_searching[0].base_dn, "ou=file1");
}

// Both versions of the text have the same length, so a change has to be noticed by content, not by
// size. The last step shows that a file gone bad gives its error and not the configuration loaded
// before.
TEST(ProviderTest, EveryLoadReadsTheFileAgain) {
  TempDir dir;
  std::string path = dir.Write("c.yml", "version: one\n");
  auto p = Make({{"config", {path}}});
  EXPECT_EQ(p->ParseConfig(false)->version, "one");
  dir.Write("c.yml", "version: two\n");
  EXPECT_EQ(p->ParseConfig(false)->version, "two");
  dir.Write("c.yml", "log_level: 9\n");
  EXPECT_EQ(p->ParseConfig(false).error().Message(), "invalid value: log_level. Can be one of [-1|0|1]");
}

}  // namespace
}  // namespace krel::config
