#include "sync/directory_access.h"

#include <fmt/format.h>

#include "config/ca_file.h"
#include "config/file_content.h"
#include "config/ldap_hosts.h"
#include "config/ldap_read_keys.h"
#include "config/value_checks.h"
#include "util/host_name.h"
#include "util/read_file.h"

namespace krel::sync {
namespace {

using config::BindMethod;
using config::ErrMessages;
using config::LDAPCredentials;
using config::LDAPSection;
using config::kMaxSecretFileSize;
using config::IsADLogonName;
using config::LoadCAFile;
using config::loadSecretFileContent;

// ldap.bind and what it needs. With gssapi the keytab is read here to be
// checked, as the password file is; the Kerberos library reads it itself by
// name at every connection.
base::Error resolveBindMethod(const LDAPSection& ldap, LDAPCredentials& out) {
  if (ldap.bind.empty() || ldap.bind == "simple") return {};
  if (ldap.bind != "gssapi") return base::Errorf("ldap.bind `{}` is neither simple nor gssapi", ldap.bind);
  if (ldap.keytab.empty()) return base::Error::New("ldap.keytab is required with ldap.bind: gssapi");
  if (ldap.principal.empty()) return base::Error::New("ldap.principal is required with ldap.bind: gssapi");
  if (auto keytab = util::ReadPrivateFile(ldap.keytab, kMaxSecretFileSize); !keytab) {
    return base::Error::Wrap(fmt::format("keytab file: {}", keytab.error().Message()), keytab.error());
  }
  out.bind = BindMethod::kGSSAPI;
  out.keytab = ldap.keytab;
  out.principal = ldap.principal;
  return {};
}

// The password and CA files, the keytab and the forms of the controller keys
// are what can fail here (placeholders and DNs are valueProblems'): empty
// addresses are for the directory connection to judge.
base::Result<LDAPCredentials> credentialsOfSection(const LDAPSection& ldap) {
  LDAPCredentials out;
  if (base::Error err = resolveBindMethod(ldap, out)) return base::Fail(err);
  if (out.bind == BindMethod::kGSSAPI) {
    // Not used: a password file left behind must not stop the runs.
  } else if (!ldap.password_file.empty()) {
    base::Result<std::string> password = loadSecretFileContent(ldap.password_file);
    if (!password) {
      return base::Fail(base::Error::Wrap(
          fmt::format("download user password file: {}", password.error().Message()), password.error()));
    }
    out.password = std::move(*password);
  } else {
    // Written in the file: taken as is, blanks included, since a password
    // may well begin or end with one.
    out.password = ldap.password;
  }
  if (!ldap.ca_file.empty()) {
    // Read here to be checked; the TLS layer reads the file itself by name.
    if (auto pem = LoadCAFile(ldap.ca_file); !pem) return base::Fail(pem.error());
    out.ca_file = ldap.ca_file;
  }
  if (base::Error err = ResolveControllerKeys(ldap, out)) return base::Fail(err);
  if (base::Error err = ResolveReadKeys(ldap, out)) return base::Fail(err);
  // The connection brackets an IPv6 address itself; written with brackets
  // or without, it names the same server.
  out.host = std::string(util::Unbracketed(ldap.url));
  out.port = ldap.port;
  out.ldaps = ldap.ldaps;
  out.switch_to_tls = ldap.switch_to_tls;
  out.switch_to_tls_skip_verify = ldap.switch_to_tls_skip_verify;
  if (out.bind == BindMethod::kSimple) {
    out.unauthenticated_bind = ldap.unauthenticated_bind;
    out.user_dn = ldap.user_dn;
  }
  out.base_dn = ldap.base_dn;
  return out;
}

// Values left as placeholders, and DNs libldap cannot read, among the keys
// the bind uses: each would otherwise surface as a refused bind or a missing
// file. A placeholder in a host, a domain or a DNS server is no host name and
// is named as such, by ResolveControllerKeys or check-config's host check.
ErrMessages valueProblems(const LDAPSection& ldap) {
  ErrMessages errs;
  CheckPlaceholder(errs, "ldap.ca_file", ldap.ca_file);
  if (ldap.bind == "gssapi") {
    CheckPlaceholder(errs, "ldap.keytab", ldap.keytab);
    CheckPlaceholder(errs, "ldap.principal", ldap.principal);
  } else {
    if (IsADLogonName(ldap.user_dn)) {
      CheckPlaceholder(errs, "ldap.user_dn", ldap.user_dn);
    } else {
      CheckDN(errs, "ldap.user_dn", ldap.user_dn);
    }
    CheckPlaceholder(errs, "ldap.password_file", ldap.password_file);
  }
  CheckDN(errs, "ldap.base_dn", ldap.base_dn);
  return errs;
}

}  // namespace

base::Result<LDAPCredentials> ResolveLDAPCredentials(const LDAPSection& ldap) {
  // "congig.", misspelt as operators know the message: kept on purpose.
  return WithValueProblems(valueProblems(ldap), credentialsOfSection(ldap),
                           "congig.GetLDAPCredentials: problem in ldap configuration");
}

}  // namespace krel::sync
