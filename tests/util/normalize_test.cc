/*
 * Checks text normalization, which trims Unicode white space at both ends and lowers letters well
 * beyond ASCII, on single strings, lists and maps. The parameterized suite covers single strings
 * with one named case per row. The list tests add the dropping of blank entries, and the map tests
 * apply the same rules to keys as well as values, including keys that become equal.
 */
#include "util/normalize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace krel::util {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The name also becomes the suffix of the test's own name, so it must be unique in the suite and
// hold only letters, digits and underscores.
struct NormalizeCase {
  const char* name;
  std::string input;
  std::string want;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }

class NormalizeTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeTest, TrimsUnicodeSpaceAndLowersEveryScript) {
  EXPECT_EQ(Normalize(GetParam().input), GetParam().want);
}

// Lowering maps one character to one, so İ becomes a plain i without a combining dot. The byte
// length can still change: the Kelvin sign takes three bytes and its k one. Invalid UTF-8 is
// copied as it is, and a lone A0 is not a no-break space, so the blank after it is kept. "A\xFF"
// and "B" are separate literals because B would otherwise be read as another hex digit of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, NormalizeTest,
    ::testing::Values(NormalizeCase{"Ascii", "  Example.COM\t", "example.com"},
                      NormalizeCase{"Cyrillic", "ПРИМЕР.РФ", "пример.рф"},
                      NormalizeCase{"CyrillicYoAndUkrainian", "ЁЛКА ЇЖАК Ґ", "ёлка їжак ґ"},
                      NormalizeCase{"Greek", "ΑΘΗΝΑ ΣΟΦΙΑ", "αθηνα σοφια"},
                      NormalizeCase{"Latin1Accents", "ÉCOLE ÅNGSTRÖM ÇÀ ÞÝ", "école ångström çà þý"},
                      NormalizeCase{"LatinExtendedAlternating", "ŁÓDŹ ŽĎÁR", "łódź žďár"},
                      NormalizeCase{"DottedCapitalIHasSimpleMapping", "İSTANBUL", "istanbul"},
                      NormalizeCase{"KelvinSignBecomesAsciiK", "\u212A", "k"},
                      NormalizeCase{"SupplementaryPlane", "\U00010400", "\U00010428"},
                      NormalizeCase{"LettersWithoutCaseStay", "ß 日本 ١٢", "ß 日本 ١٢"},
                      NormalizeCase{"UnicodeSpaceAtBothEnds", "\u00A0\u3000\u0085\u2003Mail\u00A0\u2028",
                                    "mail"},
                      NormalizeCase{"VerticalTabAndFormFeedTrimmed", "\v\fA\r\n", "a"},
                      NormalizeCase{"InnerSpaceKept", " Given  Name ", "given  name"},
                      NormalizeCase{"InvalidUtf8BytesKept",
                                    "A\xFF"
                                    "B\xC3",
                                    "a\xFF"
                                    "b\xC3"},
                      NormalizeCase{"OverlongSequenceNotDecoded", "\xC1\x81Z", "\xC1\x81z"},
                      NormalizeCase{"InvalidByteStopsTrimming", "\xA0 X ", "\xA0 x"},
                      NormalizeCase{"OnlySpace", " \t\u00A0 ", ""}),
    [](const ::testing::TestParamInfo<NormalizeCase>& info) { return info.param.name; });

TEST(NormalizeCellsTest, DropBlankEntriesKeepOrderAndRepetitions) {
  // Of six entries the empty and the blank one go, and both "b" stay. TrimmedNonBlank keeps the
  // letter case; NormalizedNonBlank lowers it as well.
  const std::vector<std::string> in{" A ", "", "  ", "b", "\u00A0Ä\u00A0", "b"};
  EXPECT_THAT(TrimmedNonBlank(in), ElementsAre("A", "b", "Ä", "b"));
  EXPECT_THAT(NormalizedNonBlank(in), ElementsAre("a", "b", "ä", "b"));
  EXPECT_THAT(NormalizedNonBlank({"", " ", "\t"}), IsEmpty());
  EXPECT_THAT(NormalizedNonBlank({}), IsEmpty());
  // The input is a copy: the caller's list stays as it was.
  EXPECT_THAT(in, ElementsAre(" A ", "", "  ", "b", "\u00A0Ä\u00A0", "b"));
}

TEST(NormalizeMapTest, NormalizesKeysAndValuesIntoANewMap) {
  const std::map<std::string, std::string> in{{" UserAccountControl ", " 514 "}, {"Department", " ОТДЕЛ "}};
  EXPECT_EQ(NormalizeMap(in),
            (std::map<std::string, std::string>{{"useraccountcontrol", "514"}, {"department", "отдел"}}));
  EXPECT_THAT(NormalizeMap({}), IsEmpty());
}

TEST(NormalizeMapTest, KeysThatMeetKeepOneEntry) {
  const std::map<std::string, std::string> in{{"Title", "A"}, {"title ", "B"}};
  const auto out = NormalizeMap(in);
  ASSERT_EQ(out.size(), 1u);
  // Both keys become "title". Which value survives is left open, so callers must not depend on it.
  EXPECT_TRUE(out.at("title") == "a" || out.at("title") == "b");
}

}  // namespace
}  // namespace krel::util
