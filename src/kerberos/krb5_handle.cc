/*
 * Wraps krb5 calls so that callers get owned C++ values: a context that frees itself, or strings
 * copied out before the library's memory is released.
 */
#include "kerberos/krb5_handle.h"

#include <profile.h>

#include <fmt/format.h>

namespace krel::kerberos {

base::Result<ContextPtr> NewContext() {
  krb5_context k = nullptr;
  if (krb5_error_code code = krb5_init_context(&k); code != 0) {
    // Without a context the library has only the code's own text.
    return base::Fail(base::Errorf("kerberos: cannot read the Kerberos configuration: {}", ErrorText(nullptr, code)));
  }
  return ContextPtr(k);
}

std::string ConfiguredDefaultRealm(krb5_context k) {
  profile_t profile = nullptr;
  if (krb5_get_profile(k, &profile) != 0) return "";
  char* value = nullptr;
  std::string realm;
  // The null default makes an unset default_realm return 0 with `value` still null, so success
  // alone does not prove there is a string to copy.
  if (profile_get_string(profile, "libdefaults", "default_realm", nullptr, nullptr, &value) == 0 && value) {
    realm = value;
  }
  profile_release_string(value);
  profile_release(profile);
  return realm;
}

std::string ErrorText(krb5_context k, krb5_error_code code) {
  const char* text = krb5_get_error_message(k, code);
  // Copied before the library's text is freed below; a null text with code 5 gives "Kerberos error
  // 5".
  std::string out = text ? text : fmt::format("Kerberos error {}", code);
  krb5_free_error_message(k, text);
  return out;
}

}  // namespace krel::kerberos
