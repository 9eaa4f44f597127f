/*
 * Turns a refused LDAP bind into a sentence that says what is wrong or what to change. BindAdvice
 * handles two result codes: a demand for stronger authentication on a plain connection, and
 * invalid credentials, where adDataCode cuts the reason code out of the server's diagnostic text
 * and adReason looks it up. Whatever else comes in, an unknown or absent reason code included,
 * gives an empty string, meaning no advice.
 */
#include "provider/bind_advice.h"

#include <ldap.h>

#include <cctype>

#include <fmt/format.h>

namespace krel::provider {
namespace {

// Active Directory explains result 49 in its diagnostic message as
// "80090308: LdapErr: DSID-0C09..., comment: AcceptSecurityContext error,
// data 52e, v4563"; the hexadecimal after "data" is the reason.
std::string adDataCode(std::string_view diagnostic) {
  constexpr std::string_view kMarker = ", data ";
  const std::size_t at = diagnostic.find(kMarker);
  if (at == std::string_view::npos) return {};
  std::string code;
  for (std::size_t i = at + kMarker.size(); i < diagnostic.size(); ++i) {
    const char c = diagnostic[i];
    // Stops at the first character that is not a hex digit: ", data 52e, v4563" gives "52e", cut
    // off at the comma.
    if (!std::isxdigit(static_cast<unsigned char>(c))) break;
    // Lower case matches the spelling in kReasons, so "52E" is found as well.
    code += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return code;
}

std::string_view adReason(std::string_view data_code) {
  struct Reason {
    std::string_view code;
    std::string_view text;
  };
  static constexpr Reason kReasons[] = {
      {"525", "the user of user_dn does not exist"},
      {"52e", "the password is wrong"},
      {"530", "the account may not log on at this time"},
      {"531", "the account may not log on from this computer"},
      {"532", "the account's password has expired"},
      {"533", "the account is disabled"},
      {"701", "the account has expired"},
      {"773", "the account's password must be changed before it can log on"},
      {"775", "the account is locked out"},
  };
  for (const Reason& r : kReasons) {
    if (r.code == data_code) return r.text;
  }
  return {};
}

}  // namespace

std::string BindAdvice(int result_code, std::string_view diagnostic, bool encrypted) {
  // On a connection that is already encrypted this advice would not help, so that case falls
  // through to the empty result.
  if (result_code == LDAP_STRONG_AUTH_REQUIRED && !encrypted) {
    return "ldap: the directory requires an encrypted connection for this bind: set `ldaps: true` or "
           "`switch_to_tls: true` in the ldap section";
  }
  if (result_code == LDAP_INVALID_CREDENTIALS) {
    const std::string code = adDataCode(diagnostic);
    if (std::string_view reason = adReason(code); !reason.empty()) {
      return fmt::format("ldap: the directory refused the bind: {} (Active Directory data {})", reason, code);
    }
  }
  return {};
}

}  // namespace krel::provider
