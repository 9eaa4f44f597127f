/*
 * Checks a keytab by walking its entries and comparing each principal with the wanted one. The
 * same walk collects the names for the error text, so a failed check needs no second read.
 */
#include "kerberos/keytab.h"

#include <set>

#include <fmt/format.h>

#include "kerberos/krb5_handle.h"

namespace krel::kerberos {
namespace {

// Names listed in an error, at most; a keytab of a host may hold many.
constexpr std::size_t kNamesShown = 5;

// Releases what was opened on `k` but not `k` itself; it must therefore be destroyed before the
// context, which the declaration order in KeytabHoldsKeyFor ensures.
struct Handles {
  krb5_context k;
  krb5_principal wanted = nullptr;
  krb5_keytab keytab = nullptr;
  ~Handles() {
    if (keytab) krb5_kt_close(k, keytab);
    if (wanted) krb5_free_principal(k, wanted);
  }
};

std::string principalText(krb5_context k, krb5_const_principal p) {
  char* text = nullptr;
  if (krb5_unparse_name(k, p, &text) != 0) return "?";
  std::string out = text;
  krb5_free_unparsed_name(k, text);
  return out;
}

// The principals of every entry; sets `found` when one is `h.wanted`.
base::Result<std::set<std::string>> principalsOf(Handles& h, bool& found) {
  krb5_kt_cursor cursor;
  if (krb5_error_code code = krb5_kt_start_seq_get(h.k, h.keytab, &cursor)) {
    return base::Fail(base::Error::New(ErrorText(h.k, code)));
  }
  std::set<std::string> names;
  krb5_keytab_entry entry;
  krb5_error_code code = 0;
  while ((code = krb5_kt_next_entry(h.k, h.keytab, &entry, &cursor)) == 0) {
    // The walk goes on after a match. The set keeps a principal with several keys or key versions
    // as one name.
    if (krb5_principal_compare(h.k, entry.principal, h.wanted)) found = true;
    names.insert(principalText(h.k, entry.principal));
    krb5_free_keytab_entry_contents(h.k, &entry);
  }
  krb5_kt_end_seq_get(h.k, h.keytab, &cursor);
  // The loop stops on any non-zero code; only KRB5_KT_END means that every entry was read.
  if (code != KRB5_KT_END) return base::Fail(base::Error::New(ErrorText(h.k, code)));
  return names;
}

}  // namespace

base::Error KeytabHoldsKeyFor(const std::string& keytab, const std::string& principal) {
  auto k = NewContext();
  if (!k) return k.error();
  Handles h{k->get()};
  if (krb5_error_code code = krb5_parse_name(h.k, principal.c_str(), &h.wanted)) {
    return base::Errorf("ldap.principal `{}` is not a Kerberos principal name: {}", principal, ErrorText(h.k, code));
  }
  bool found = false;
  base::Result<std::set<std::string>> names = base::Fail(base::Error::New(""));
  if (krb5_error_code code = krb5_kt_resolve(h.k, ("FILE:" + keytab).c_str(), &h.keytab)) {
    names = base::Fail(base::Error::New(ErrorText(h.k, code)));
  } else {
    names = principalsOf(h, found);
  }
  // Tested before `found`: a keytab that fails partway is an error even if a matching entry was
  // already seen.
  if (!names) return base::Errorf("ldap.keytab `{}` cannot be read as a keytab: {}", keytab, names.error().Message());
  if (found) return {};
  std::string listed;
  std::size_t n = 0;
  for (const std::string& name : *names) {
    // With seven names, five are listed and the sixth pass adds ", ..." and stops.
    if (n++ == kNamesShown) {
      listed += ", ...";
      break;
    }
    listed += (listed.empty() ? "" : ", ") + name;
  }
  return base::Errorf("ldap.keytab `{}` holds no key for the principal {} (it holds: {})", keytab,
                      principalText(h.k, h.wanted), listed.empty() ? "no keys at all" : listed);
}

}  // namespace krel::kerberos
