#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/err_messages.h"

namespace krel::config {

// Checks of single values that a section's accessor runs before it uses
// them, so that every command that needs a key (and check-config) names the
// key of a value left unfinished, instead of failing later at the server.

// The first placeholder in `value`: a `<`, then text without angle brackets
// or parentheses, then `>` ("<dc01.example.com>", "/etc/krel/<token>").
// Parentheses are left out so that the comparisons of a search filter,
// "(&(a<=1)(b>=2))", are never taken for one.
std::optional<std::string_view> FindPlaceholder(std::string_view value);

// "KEY still holds the placeholder `<...>`: ..." when `value` holds one.
void CheckPlaceholder(ErrMessages& errs, std::string_view key, std::string_view value);
// The same for each item, named KEY[i].
void CheckPlaceholders(ErrMessages& errs, std::string_view key, const std::vector<std::string>& values);

// Whether libldap's DN parser (ldap_bv2dn, LDAPv3 string form as RFC 4514
// writes it) reads `dn`; the empty DN, the root, is one.
bool IsValidDN(std::string_view dn);

// A placeholder, or else a value that is not a DN (blanks around it aside),
// is a problem of `key`.
void CheckDN(ErrMessages& errs, std::string_view key, std::string_view value);
void CheckDNs(ErrMessages& errs, std::string_view key, const std::vector<std::string>& dns);

// A bind name as Active Directory also takes it for a simple bind, instead of
// a DN: a user principal name (krel-reader@corp.example) or a down-level
// logon name (CORP\krel-reader).
bool IsADLogonName(std::string_view name);

// A section's result with the value problems found beside it: one error
// "PREFIX: problems; the result's own error" (which it wraps) when there is
// either, else the result.
template <typename T>
base::Result<T> WithValueProblems(ErrMessages problems, base::Result<T> result, std::string_view prefix) {
  if (!result) problems.Add(result.error().Message());
  if (!problems.Any()) return result;
  std::string message = std::string(prefix) + ": " + problems.Joined();
  return base::Fail(result ? base::Error::New(std::move(message)) : base::Error::Wrap(std::move(message), result.error()));
}

}  // namespace krel::config
