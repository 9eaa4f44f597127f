/*
 * Renders a directory value as text, trying the attribute's own binary format first, then valid
 * UTF-8 as it stands, then base64.
 */
#include "util/printable_value.h"

#include <openssl/evp.h>

#include "util/ad_binary.h"
#include "util/bytes.h"
#include "util/normalize.h"
#include "util/utf8.h"

namespace krel::util {
namespace {

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator: 4 bytes
  // make 8 characters in a string sized 8.
  const int written = EVP_EncodeBlock(UnsignedBytes(out), UnsignedBytes(bytes), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

std::string PrintableValue(std::string_view attribute_name, std::string_view value) {
  if (const ADBinaryFormat* binary = ADBinaryFormatOf(Normalize(attribute_name))) {
    if (std::optional<std::string> text = binary->format(value)) return std::move(*text);
  }
  if (IsValidUTF8(value)) return std::string(value);
  return "base64:" + base64(value);
}

}  // namespace krel::util
