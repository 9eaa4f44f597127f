#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krel::util {

// Active Directory keeps an object's GUID and SID as binary values, while its
// tools and every system that matches accounts by them use their text form.
// Read as text, the raw bytes would be trimmed, lower-cased and cut at ";" or
// a line feed, so two objects could end with one id.

// objectGUID: exactly 16 bytes, the first three groups little-endian, as
// lower-case xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx without braces. Nothing for
// any other length.
std::optional<std::string> FormatObjectGUID(std::string_view bytes);

// objectSid: revision 1, a sub-authority count of at most 15, a 48-bit
// big-endian identifier authority, then exactly that many 32-bit
// little-endian sub-authorities, as "S-1-5-21-...". An authority of 2^32 or
// more is written as "0x" and 12 upper-case hex digits, as Windows writes it.
// Nothing for bytes of any other shape.
std::optional<std::string> FormatObjectSID(std::string_view bytes);

// How the values of one binary attribute become text.
struct ADBinaryFormat {
  std::string_view shape;  // what a value must be, for error texts: "a 16-byte GUID"
  std::optional<std::string> (*format)(std::string_view bytes);
};

// The format of the attribute named `normalised_name` (trimmed, lower case,
// as LDAP attribute names compare), or null for an attribute holding text.
const ADBinaryFormat* ADBinaryFormatOf(std::string_view normalised_name);

}  // namespace krel::util
