#include "util/control_chars.h"

#include <gtest/gtest.h>

#include <string>

namespace krel::util {
namespace {

TEST(ControlCharsTest, EachControlCharacterBecomesOneSpace) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain ASCII", "Ann Lee; Sales", "Ann Lee; Sales"},
      {"ESC of a colour sequence", "ab\x1b[31mRED", "ab [31mRED"},
      {"NUL", "a\0b"s, "a b"},
      {"every C0 and DEL", "\x01\x02\t\n\v\f\r\x1f\x7f", "         "},
      {"C1 CSI as UTF-8", "a\xc2\x9b" "31mb", "a 31mb"},
      {"first and last C1", "\xc2\x80|\xc2\x9f", " | "},
      {"NEL inside a name", "Ann\xc2\x85Lee", "Ann Lee"},
      // Printable neighbours of C1 in UTF-8 are left alone.
      {"NBSP, e acute, Cyrillic", "a\xc2\xa0\xc3\xa9\xd0\x96", "a\xc2\xa0\xc3\xa9\xd0\x96"},
      // Raw bytes 0x80..0x9F outside a C1 sequence are no characters; they
      // are not UTF-8 and the converter refuses them on that ground.
      {"lone continuation bytes", "a\x9b\x85z", "a\x9b\x85z"},
      {"0xC2 at the end", "a\xc2", "a\xc2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReplaceControls(c.text), c.want);
    EXPECT_EQ(HasControl(c.text), c.text != c.want);
  }
}

}  // namespace
}  // namespace krel::util
