#include "provider/search_filter.h"

#include "provider/ldap_ptr.h"

namespace krel::provider {

bool IsValidSearchFilter(const std::string& filter) {
  if (filter.empty()) return false;
  // An assertion control carries one search filter, encoded by the same
  // code as a search request's; a handle without a server address never
  // connects.
  LDAP* raw = nullptr;
  if (ldap_initialize(&raw, nullptr) != LDAP_SUCCESS || raw == nullptr) return false;
  LdapPtr ld(raw);
  berval encoded{0, nullptr};
  const int rc = ldap_create_assertion_control_value(ld.get(), const_cast<char*>(filter.c_str()), &encoded);
  BerMemPtr<char> encoded_bytes(encoded.bv_val);
  return rc == LDAP_SUCCESS;
}

}  // namespace krel::provider
