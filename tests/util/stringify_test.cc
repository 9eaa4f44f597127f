/*
 * Compares Stringify's output with exact text, so spacing, key order and escapes all count.
 */
#include "util/stringify.h"

#include <gtest/gtest.h>

namespace krel::util {
namespace {

TEST(StringifyTest, CompactWithHtmlSafeEscapes) {
  struct Case {
    // ordered_json keeps insertion order, so "status" must come out before "n"; a key-sorting type
    // would swap them.
    nlohmann::ordered_json value;
    std::string want;
  };
  // The lone 0xff byte must come back as U+FFFD, bytes EF BF BD.
  const Case cases[] = {
      {"cn=Smith & Sons,ou=<users>", R"("cn=Smith \u0026 Sons,ou=\u003cusers\u003e")"},
      {nlohmann::ordered_json{{"DN", "a&b"}, {"Values", {"x", "y"}}}, R"({"DN":"a\u0026b","Values":["x","y"]})"},
      {"line\u2028sep\u2029", R"("line\u2028sep\u2029")"},
      {"кириллица \"q\"\n", "\"кириллица \\\"q\\\"\\n\""},
      {std::string("bad\xff"), "\"bad\xEF\xBF\xBD\""},
      {nullptr, "null"},
      {nlohmann::ordered_json{{"status", true}, {"n", 5}}, R"({"status":true,"n":5})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Stringify(c.value), c.want);
}

}  // namespace
}  // namespace krel::util
