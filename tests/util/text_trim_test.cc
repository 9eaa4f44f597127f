/*
 * Checks trimming by Unicode white space, then the UTF-8 validity check and encoder, on literal
 * strings that include malformed bytes.
 */
#include "util/text_trim.h"

#include <gtest/gtest.h>

#include "util/utf8.h"

namespace krel::util {
namespace {

TEST(TrimSpaceTest, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Only the ends are trimmed: "a b" keeps its inner space, and a string that is all white space
  // becomes empty.
  const Case cases[] = {
      {"  Scan ", "Scan"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00a0\u2003\u3000имя\u2028\u0085", "имя"},
      {"a b", "a b"},
      {"\u200b", "\u200b"},  // zero-width space is not White_Space
      {"", ""},
      {" \xff ", "\xff"},  // invalid bytes stay
      {"\u00a0", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(Utf8Test, ValidityAndRoundTrip) {
  EXPECT_TRUE(IsValidUTF8("plain ascii"));
  EXPECT_TRUE(IsValidUTF8("Ж\u20ac\U0001F600\uFFFD"));
  EXPECT_FALSE(IsValidUTF8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(IsValidUTF8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUTF8("\xf4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(IsValidUTF8("ab\xe2\x82"));        // cut short
  std::string out;
  // AppendRune adds to what out already holds. The four characters take 1, 2, 3 and 4 bytes, so
  // each UTF-8 length is covered.
  for (char32_t c : {U'a', U'Ж', U'\u20ac', U'\U0001F600'}) AppendRune(out, c);
  EXPECT_EQ(out, "aЖ\u20ac\U0001F600");
}

}  // namespace
}  // namespace krel::util
