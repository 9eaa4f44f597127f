/*
 * Tests host names by their characters and IPv6 addresses with inet_pton, and cuts the host out of
 * a URL. The views returned point into the caller's text, which must outlive them. URLHost only
 * slices and does not check what it finds; IsHostName does that.
 */
#include "util/host_name.h"

#include <arpa/inet.h>

#include <optional>
#include <string>

namespace krel::util {
namespace {

// What stands between "[" and "]" when `text` is written so.
std::optional<std::string_view> InBrackets(std::string_view text) {
  // The size test gives "[]" no value and keeps a lone "[" out.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') return text.substr(1, text.size() - 2);
  return std::nullopt;
}

bool IsNameCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
         u == '.' || u >= 0x80;
}

}  // namespace

bool IsIPv6Address(std::string_view text) {
  // inet_pton would read only up to a NUL and take what follows for nothing.
  if (text.find('\0') != std::string_view::npos) return false;
  // inet_pton needs a terminating NUL, which a view does not promise.
  const std::string address(text);
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool IsHostName(std::string_view text) {
  if (auto inside = InBrackets(text)) return IsIPv6Address(*inside);
  // Must come before the character loop, which refuses the colons of an IPv6 address.
  if (IsIPv6Address(text)) return true;
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsNameCharacter(c)) return false;
  }
  return true;
}

std::string_view Unbracketed(std::string_view host) {
  auto inside = InBrackets(host);
  return inside && IsIPv6Address(*inside) ? *inside : host;
}

std::string_view URLHost(std::string_view url) {
  if (const std::size_t scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    url.remove_prefix(scheme_end + 3);
  }
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  // The last "@" ends the user part, and as the path is already cut off, an "@" in it does not
  // count.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Cutting at the first colon would reduce "[::1]:443" to "[", so a bracketed host ends at its
  // "]".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

}  // namespace krel::util
