#pragma once

#include <lber.h>
#include <ldap.h>

#include <memory>
#include <string>

#include "provider/ldap_handle.h"
#include "util/call_free.h"

namespace krel::provider {

// Owners of what libldap and liblber hand out, each released by its own
// function, so that every path out of a call frees it exactly once.

// The entry's attribute reader; its buffer belongs to the message (0).
inline void FreeBerElement(BerElement* ber) { ber_free(ber, 0); }
// An element made with ber_alloc_t or ber_init, which owns its buffer (1).
inline void FreeBerElementAndBuffer(BerElement* ber) { ber_free(ber, 1); }
inline void FreeBerStringArray(char** strings) { ber_memvfree(reinterpret_cast<void**>(strings)); }

using LdapMessagePtr = std::unique_ptr<LDAPMessage, util::CallFree<ldap_msgfree>>;
using BerElementPtr = std::unique_ptr<BerElement, util::CallFree<FreeBerElement>>;
using OwningBerElementPtr = std::unique_ptr<BerElement, util::CallFree<FreeBerElementAndBuffer>>;
using BervalPtr = std::unique_ptr<berval, util::CallFree<ber_bvfree>>;
using LdapControlPtr = std::unique_ptr<LDAPControl, util::CallFree<ldap_control_free>>;
// A null-terminated array of controls, as a parsed result gives them.
using LdapControlsPtr = std::unique_ptr<LDAPControl*, util::CallFree<ldap_controls_free>>;
// Strings and arrays libldap allocates for an out parameter (a diagnostic
// message, a DN).
template <typename T>
using LdapMemPtr = std::unique_ptr<T, util::CallFree<ldap_memfree>>;
// Memory liblber allocates (the bytes of a berval, an array of bervals).
template <typename T>
using BerMemPtr = std::unique_ptr<T, util::CallFree<ber_memfree>>;
using BerStringArrayPtr = std::unique_ptr<char*, util::CallFree<FreeBerStringArray>>;
using LdapUrlPtr = std::unique_ptr<LDAPURLDesc, util::CallFree<ldap_free_urldesc>>;

// The bytes of a berval that libldap filled and the caller must free, copied
// out and freed.
inline std::string TakeBervalBytes(berval& value) {
  BerMemPtr<char> bytes(value.bv_val);
  value.bv_val = nullptr;
  return bytes ? std::string(bytes.get(), value.bv_len) : std::string();
}

}  // namespace krel::provider
