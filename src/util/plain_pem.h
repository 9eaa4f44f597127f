#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krel::util {

// The bytes of the first PEM block of `text` when the text is in the plain
// form that key writers produce: optional text without "-----" before it, a
// "-----BEGIN LABEL-----" line, base64 lines of 64 characters (the last one
// shorter, padded to a multiple of 4), and the matching "-----END LABEL-----"
// line, every line ended by "\n" but the last. Anything else gives nothing,
// including blocks that OpenSSL's PEM reader would take (headers, other line
// lengths, "\r\n"): the caller leaves those to OpenSSL, so that what the
// tool accepts and the errors it gives stay OpenSSL's. Reading a key this
// way needs no OpenSSL, whose start costs a short command milliseconds.
std::optional<std::string> ReadPlainPemBlock(std::string_view text);

}  // namespace krel::util
