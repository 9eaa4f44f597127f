/*
 * Checks the text forms of two binary directory values, a 16-byte GUID and a variable-length SID,
 * against byte strings written out by hand. Both tables use the same Case struct and compare
 * optionals, so a single EXPECT_EQ covers the rendered text as well as the refusal of malformed
 * bytes.
 */
#include "util/ad_binary.h"

#include <gtest/gtest.h>

namespace krel::util {
namespace {

using namespace std::string_literals;

// Literals with zero bytes in them need the `s` suffix: without it the string would stop at the
// first zero and the row would test a shorter value.
struct Case {
  std::string name;
  std::string bytes;
  std::optional<std::string> text;  // none: not rendered
};

TEST(ADBinaryTest, ObjectGUID) {
  // The first three groups are stored with their low byte first, the last two as they read: 00 01
  // 02 03 becomes 03020100 and 04 05 becomes 0504, but 08 09 stays 0809. Lengths of 0, 15, 17 and
  // 36 bytes give no text.
  const Case cases[] = {
      {"byte order of the groups",
       "\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f"s, "03020100-0504-0706-0809-0a0b0c0d0e0f"},
      {"record separators, line breaks, blanks and leading zero bytes",
       "\x3b\x0a\x00\x00\x20\x0d\x0a\x3b\x3b\x0a\x09\x20\xff\xfe\x00\x80"s, "00000a3b-0d20-3b0a-3b0a-0920fffe0080"},
      {"leading and trailing zero bytes", "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01"s,
       "00000000-0000-0000-0000-000000000001"},
      // Read as text these two lowered to one id.
      {"bytes of upper-case letters", "AAAAAAAAAAAAAAAA", "41414141-4141-4141-4141-414141414141"},
      {"bytes of lower-case letters", "aaaaaaaaaaaaaaaa", "61616161-6161-6161-6161-616161616161"},
      {"all bits set", std::string(16, '\xff'), "ffffffff-ffff-ffff-ffff-ffffffffffff"},
      {"empty", "", std::nullopt},
      {"15 bytes", std::string(15, '\x01'), std::nullopt},
      {"17 bytes", std::string(17, '\x01'), std::nullopt},
      {"its own text form is not re-read", "03020100-0504-0706-0809-0a0b0c0d0e0f", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatObjectGUID(c.bytes), c.text) << c.name;
}

TEST(ADBinaryTest, ObjectSID) {
  // A SID is a revision byte, a count, a six-byte big-endian authority and that many four-byte
  // little-endian sub-authorities, so its length must be exactly 8 + 4 * count. For the builtin
  // administrators that is 8 + 4 * 2 = 16, and the last group, 20 02 00 00, is 0x220 = 544.
  // Sixteen sub-authorities are refused although their 72 bytes agree with the count.
  const Case cases[] = {
      {"domain account, five sub-authorities",
       "\x01\x05\x00\x00\x00\x00\x00\x05\x15\x00\x00\x00\xc7\xf7\xfe\xd7\x7c\x77\x55\xc8\x94\x5a\xce\x01\xf5\x03\x00\x00"s,
       "S-1-5-21-3623811015-3361044348-30300820-1013"},
      {"builtin administrators", "\x01\x02\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00\x20\x02\x00\x00"s, "S-1-5-32-544"},
      {"everyone, a zero sub-authority", "\x01\x01\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00"s, "S-1-1-0"},
      {"no sub-authority", "\x01\x00\x00\x00\x00\x00\x00\x05"s, "S-1-5"},
      {"largest sub-authority", "\x01\x01\x00\x00\x00\x00\x00\x05\xff\xff\xff\xff"s, "S-1-5-4294967295"},
      {"largest decimal authority", "\x01\x00\x00\x00\xff\xff\xff\xff"s, "S-1-4294967295"},
      {"authority of 2^32 and more in hex", "\x01\x01\x01\x02\x03\x04\x05\x06\x07\x00\x00\x00"s,
       "S-1-0x010203040506-7"},
      {"fifteen sub-authorities", "\x01\x0f\x00\x00\x00\x00\x00\x05"s + std::string(60, '\x00'),
       "S-1-5-0-0-0-0-0-0-0-0-0-0-0-0-0-0-0"},
      {"empty", "", std::nullopt},
      {"header cut short", "\x01\x00\x00\x00\x00\x00\x05"s, std::nullopt},
      {"revision 2", "\x02\x01\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00"s, std::nullopt},
      {"fewer sub-authorities than counted", "\x01\x02\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00"s, std::nullopt},
      {"a byte past the last sub-authority", "\x01\x01\x00\x00\x00\x00\x00\x05\x20\x00\x00\x00\x00"s,
       std::nullopt},
      {"sixteen sub-authorities", "\x01\x10\x00\x00\x00\x00\x00\x05"s + std::string(64, '\x00'), std::nullopt},
      {"its own text form is not re-read", "S-1-5-32-544", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatObjectSID(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace krel::util
