#include <fmt/format.h>

#include "config/file_content.h"
#include "config/general.h"

namespace krel::config {
namespace {

// The password file is the only thing that can fail here: empty addresses
// and DNs are for the directory connection to judge.
base::Result<LDAPCredentials> getLDAPCredentials(const LDAPSection& ldap) {
  LDAPCredentials out;
  if (!ldap.PasswordFile.empty()) {
    base::Result<std::string> password = loadFileContent(ldap.PasswordFile);
    if (!password) {
      return base::Fail(base::Error::Wrap(
          fmt::format("download user password file: {}", password.error().Message()), password.error()));
    }
    out.Password = std::move(*password);
  } else {
    // Written in the file: taken as is, blanks included, since a password
    // may well begin or end with one.
    out.Password = ldap.Password;
  }
  out.URL = ldap.URL;
  out.Port = ldap.Port;
  out.LDAPS = ldap.LDAPS;
  out.SwitchToTLS = ldap.SwitchToTLS;
  out.SwitchToTLSSkipVerify = ldap.SwitchToTLSSkipVerify;
  out.UnauthenticatedBind = ldap.UnauthenticatedBind;
  out.UserDN = ldap.UserDN;
  out.BaseDN = ldap.BaseDN;
  return out;
}

}  // namespace

base::Result<LDAPCredentials> General::GetLDAPCredentials() const {
  base::Result<LDAPCredentials> credentials = getLDAPCredentials(LDAP);
  if (!credentials) {
    return base::Fail(
        base::Error::Wrap(fmt::format("congig.GetLDAPCredentials: problem in ldap configuration: {}",
                                      credentials.error().Message()),
                          credentials.error()));
  }
  return credentials;
}

}  // namespace krel::config
