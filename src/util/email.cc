/*
 * Judges an e-mail address by its syntax alone. IsValidEmail refuses over-long and non-ASCII input
 * first, splits at the last "@", and then lets each half match either of two forms: dot-atom or
 * quoted string before it, host name or bracketed address literal after it. The ASCII check must
 * stay ahead of the helpers, since the lower bound in IsQuotedString would by itself admit bytes
 * from 0x80 up on platforms where char is unsigned.
 */
#include "util/email.h"

#include <arpa/inet.h>

#include <string>

namespace krel::util {
namespace {

constexpr std::size_t kMaxAddress = 254;
constexpr std::size_t kMaxLocal = 64;
constexpr std::size_t kMaxDomain = 253;
constexpr std::size_t kMaxLabel = 63;

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsAtext(char c) {
  return IsAlnum(c) || std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

bool IsDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  char prev = 0;
  for (char c : s) {
    if (c == '.') {
      if (prev == '.') return false;
    } else if (!IsAtext(c)) {
      return false;
    }
    prev = c;
  }
  return true;
}

// "..." with printable ASCII inside; backslash quotes the next character.
bool IsQuotedString(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  auto printable = [](char c) { return (c >= 0x20 && c != 0x7F) || c == '\t'; };
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      ++i;
      // A backslash right before the closing quote would quote the quote.
      if (i + 1 >= s.size() || !printable(s[i])) return false;
      continue;
    }
    if (c == '"' || !printable(c)) return false;
  }
  return true;
}

bool IsMailDomainName(std::string_view s) {
  if (s.empty() || s.size() > kMaxDomain) return false;
  std::size_t labels = 0;
  while (true) {
    // Without a dot, find gives npos and substr takes all that is left, so the last label passes
    // the same checks. A trailing dot, as in "example.com.", leaves an empty label and fails.
    std::size_t dot = s.find('.');
    std::string_view label = s.substr(0, dot);
    if (label.empty() || label.size() > kMaxLabel) return false;
    if (!IsAlnum(label.front()) || !IsAlnum(label.back())) return false;
    for (char c : label) {
      if (!IsAlnum(c) && c != '-') return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  // A single label such as "localhost" is refused.
  return labels >= 2;
}

bool IsAddressLiteral(std::string_view s) {
  if (s.size() < 3 || s.front() != '[' || s.back() != ']') return false;
  std::string inner(s.substr(1, s.size() - 2));
  unsigned char buf[16];
  // An IPv6 literal needs its tag, matched in this exact case; untagged text is tried as IPv4
  // only, so "[::1]" fails.
  if (inner.rfind("IPv6:", 0) == 0) return inet_pton(AF_INET6, inner.c_str() + 5, buf) == 1;
  return inet_pton(AF_INET, inner.c_str(), buf) == 1;
}

}  // namespace

bool IsValidEmail(std::string_view address) {
  if (address.empty() || address.size() > kMaxAddress) return false;
  for (char c : address) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  // The "@" that separates is the last one: a quoted local part may hold more.
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  if (local.empty() || local.size() > kMaxLocal) return false;
  if (!IsDotAtom(local) && !IsQuotedString(local)) return false;
  return IsMailDomainName(domain) || IsAddressLiteral(domain);
}

}  // namespace krel::util
