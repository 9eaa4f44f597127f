/*
 * Feeds command lines to parseArgs and compares the command and the flag map it returns. The
 * default configuration path is filled in unless -config appears as a word of its own, even with
 * an empty value.
 */
#include "cmd/args.h"

#include <gtest/gtest.h>

namespace krel::cmd {
namespace {

TEST(ParseArgsTest, SplitsCommandAndFlags) {
  struct Case {
    std::vector<std::string> words;
    std::string command;
    config::Flags flags;
  };
  const std::vector<std::string> kDefault = {"/etc/krel/ad-connector.yml"};
  // The last plain word before the flags is the command, and a repeated flag replaces the earlier
  // one. After -limit, "-1" starts a flag named "1". After -log-level it is a value, and so is
  // everything that follows it, which gives "-1", "-limit" and "5" for that one flag.
  const Case cases[] = {
      {{"get-users", "-limit", "5"}, "get-users", {{"limit", {"5"}}, {"config", kDefault}}},
      {{"-limit", "5"}, "", {{"limit", {"5"}}, {"config", kDefault}}},
      {{"get-users", "extra", "-limit", "5"}, "extra", {{"limit", {"5"}}, {"config", kDefault}}},
      {{"get-users", "--limit", "5", "-limit", "6"}, "get-users", {{"limit", {"6"}}, {"config", kDefault}}},
      {{"x", "-config=a.yml"}, "x", {{"config=a.yml", {}}, {"config", kDefault}}},
      {{"x", "-base-dn", "dn1", "dn2"}, "x", {{"base-dn", {"dn1", "dn2"}}, {"config", kDefault}}},
      {{"x", "-encrypt"}, "x", {{"encrypt", {}}, {"config", kDefault}}},
      {{"x", "-config", ""}, "x", {{"config", {""}}}},
      {{"x", "-config", "a.yml", "-config", "b.yml"}, "x", {{"config", {"b.yml"}}}},
      {{"x", "-log-level", "-1"}, "x", {{"log-level", {"-1"}}, {"config", kDefault}}},
      {{"x", "-log-level", "-1", "-limit", "5"}, "x", {{"log-level", {"-1", "-limit", "5"}}, {"config", kDefault}}},
      {{"x", "-limit", "-1"}, "x", {{"limit", {}}, {"1", {}}, {"config", kDefault}}},
      {{"x", "-limit", "5", "-", "y"}, "y", {{"limit", {"5"}}, {"", {}}, {"config", kDefault}}},
      {{"x", "--", "y", "z"}, "z", {{"", {}}, {"config", kDefault}}},
  };
  for (const Case& c : cases) {
    ParsedArgs got = parseArgs(c.words);
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    EXPECT_EQ(got.command, c.command) << joined;
    EXPECT_EQ(got.flags, c.flags) << joined;
  }
}

}  // namespace
}  // namespace krel::cmd
