#pragma once

#include <string_view>

namespace krel::util {

// Whether `text` can name a host: a DNS name or an IPv4 address (ASCII
// letters and digits, '-', '_' and '.', and the bytes of non-ASCII UTF-8
// letters as internationalised names have), or an IPv6 address with or
// without brackets. Placeholders such as "<dc01.example.com>", a scheme, a
// port, a path or blanks are not.
bool IsHostName(std::string_view text);

// Whether `text` is an IPv6 address, without brackets.
bool IsIPv6Address(std::string_view text);

// `host` without the brackets around an IPv6 address ("[::1]" gives "::1");
// anything else as it is.
std::string_view Unbracketed(std::string_view host);

// The host of a URL ("https://user@host:443/path") or of "host[:port][/path]"
// written without a scheme, as written (an IPv6 address with its brackets);
// empty when it names none.
std::string_view URLHost(std::string_view url);

}  // namespace krel::util
