#include "config/value_checks.h"

#include <ldap.h>

#include <fmt/format.h>

#include "util/text_trim.h"

namespace krel::config {

std::optional<std::string_view> FindPlaceholder(std::string_view value) {
  for (std::size_t open = value.find('<'); open != std::string_view::npos; open = value.find('<', open + 1)) {
    const std::size_t end = value.find_first_of("<>()", open + 1);
    if (end != std::string_view::npos && value[end] == '>' && end > open + 1) {
      return value.substr(open, end - open + 1);
    }
  }
  return std::nullopt;
}

void CheckPlaceholder(ErrMessages& errs, std::string_view key, std::string_view value) {
  if (auto placeholder = FindPlaceholder(value)) {
    errs.Add(fmt::format("{} still holds the placeholder `{}`: replace it with the real value", key, *placeholder));
  }
}

void CheckPlaceholders(ErrMessages& errs, std::string_view key, const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) CheckPlaceholder(errs, fmt::format("{}[{}]", key, i), values[i]);
}

bool IsValidDN(std::string_view dn) {
  // The berval form reads the text with its length: a NUL inside is refused
  // rather than cutting the DN short.
  berval text{static_cast<ber_len_t>(dn.size()), const_cast<char*>(dn.data())};
  LDAPDN parsed = nullptr;
  const int rc = ldap_bv2dn(&text, &parsed, LDAP_DN_FORMAT_LDAPV3);
  if (parsed != nullptr) ldap_dnfree(parsed);
  return rc == LDAP_SUCCESS;
}

void CheckDN(ErrMessages& errs, std::string_view key, std::string_view value) {
  // Blanks around a DN are dropped wherever one is used.
  const std::string_view dn = util::TrimSpace(value);
  if (FindPlaceholder(dn)) {
    CheckPlaceholder(errs, key, dn);
  } else if (!IsValidDN(dn)) {
    errs.Add(fmt::format(
        "{} `{}` is not a valid DN: write it as NAME=VALUE pairs separated by commas, such as "
        "CN=krel-reader,OU=Service Accounts,DC=example,DC=com (a comma inside a value as \\,)",
        key, dn));
  }
}

void CheckDNs(ErrMessages& errs, std::string_view key, const std::vector<std::string>& dns) {
  for (std::size_t i = 0; i < dns.size(); ++i) CheckDN(errs, fmt::format("{}[{}]", key, i), dns[i]);
}

bool IsADLogonName(std::string_view name) {
  if (name.find('=') != std::string_view::npos) return false;
  const std::size_t at = name.find('@');
  if (at != std::string_view::npos) return at > 0 && at + 1 < name.size() && name.find('@', at + 1) == name.npos;
  const std::size_t slash = name.find('\\');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < name.size() &&
         name.find('\\', slash + 1) == name.npos;
}

}  // namespace krel::config
