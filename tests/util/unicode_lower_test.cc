#include "util/unicode_lower.h"

#include <locale.h>
#include <wctype.h>

#include <gtest/gtest.h>

namespace krel::util {
namespace {

// glibc's C.UTF-8 locale carries the same simple mapping; comparing every
// code point catches a wrong run, delta or stride in the compiled table.
TEST(UnicodeLowerTest, TableAgreesWithTheCLibraryOnEveryCodePoint) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 == static_cast<locale_t>(nullptr)) GTEST_SKIP() << "no C.UTF-8 locale on this host";
  int mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const auto want = static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8));
    if (SimpleToLower(c) != want && ++mismatches <= 10) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << ": got U+"
                    << static_cast<unsigned>(SimpleToLower(c)) << ", want U+" << static_cast<unsigned>(want);
    }
  }
  freelocale(utf8);
  EXPECT_EQ(mismatches, 0);
}

// Equality rules lower the directory's value and compare it with a rule
// value lowered once already: a value that equalled the rule value before
// still does only if lowering a lowered character changes nothing.
TEST(UnicodeLowerTest, LoweringTwiceChangesNothingOnEveryCodePoint) {
  int changed = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const char32_t once = SimpleToLower(c);
    if (SimpleToLower(once) != once && ++changed <= 10) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c) << " lowers to U+" << static_cast<unsigned>(once)
                    << ", which lowers again";
    }
  }
  EXPECT_EQ(changed, 0);
}

TEST(UnicodeLowerTest, KnownMappings) {
  struct Case {
    char32_t in;
    char32_t want;
  };
  for (const Case& c : {Case{U'A', U'a'}, Case{U'z', U'z'}, Case{U'П', U'п'}, Case{U'Ё', U'ё'},
                        Case{U'Σ', U'σ'}, Case{U'Ǆ', U'ǆ'}, Case{U'ǅ', U'ǆ'}, Case{U'Ā', U'ā'},
                        Case{U'ā', U'ā'}, Case{U'ẞ', U'ß'}, Case{U'Ⰰ', U'ⰰ'}, Case{0x10FFFF, 0x10FFFF}}) {
    EXPECT_EQ(SimpleToLower(c.in), c.want) << std::hex << static_cast<unsigned>(c.in);
  }
}

TEST(UnicodeLowerTest, ToLowerKeepsValidAndInvalidBytesInPlace) {
  EXPECT_EQ(ToLower("Почта@ПРИМЕР.РФ"), "почта@пример.рф");
  EXPECT_EQ(ToLower(std::string("A\0B", 3)), std::string("a\0b", 3));
  EXPECT_EQ(ToLower("\xED\xA0\x80X"), "\xED\xA0\x80x");  // an encoded surrogate is not UTF-8
  EXPECT_EQ(ToLower("\xEF\xBF\xBD"), "\xEF\xBF\xBD");    // U+FFFD itself is valid
  EXPECT_EQ(ToLower("Д\xD0"), "д\xD0");                  // cut in the middle of a character
}

}  // namespace
}  // namespace krel::util
