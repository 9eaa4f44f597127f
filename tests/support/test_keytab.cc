/*
 * Creates a keytab entry through libkrb5, running each step only if the ones before succeeded and
 * releasing everything at a single exit.
 */
#include "support/test_keytab.h"

#include <krb5.h>
#include <sys/stat.h>

#include <fmt/format.h>

namespace krel::testing {

std::string WriteRandomKeytab(const std::string& path, const std::string& principal, int kvno) {
  krb5_context k = nullptr;
  if (krb5_init_context(&k) != 0) return "krb5_init_context failed";
  // Zeroed so that the clean-up can tell what was filled in when an early step fails.
  krb5_keytab_entry entry{};
  krb5_keytab keytab = nullptr;
  krb5_error_code code = krb5_parse_name(k, principal.c_str(), &entry.principal);
  if (code == 0) code = krb5_kt_resolve(k, ("FILE:" + path).c_str(), &keytab);
  if (code == 0) code = krb5_c_make_random_key(k, ENCTYPE_AES256_CTS_HMAC_SHA1_96, &entry.key);
  entry.vno = static_cast<krb5_kvno>(kvno);
  if (code == 0) code = krb5_kt_add_entry(k, keytab, &entry);
  std::string problem;
  if (code != 0) {
    const char* text = krb5_get_error_message(k, code);
    // The message is copied into problem here, before its buffer and the context are freed.
    problem = fmt::format("writing the keytab {}: {}", path, text);
    krb5_free_error_message(k, text);
  }
  krb5_free_keyblock_contents(k, &entry.key);
  if (keytab) krb5_kt_close(k, keytab);
  if (entry.principal) krb5_free_principal(k, entry.principal);
  krb5_free_context(k);
  if (problem.empty() && ::chmod(path.c_str(), 0600) != 0) problem = "chmod " + path;
  return problem;
}

}  // namespace krel::testing
