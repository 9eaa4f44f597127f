#pragma once

#include <krb5.h>

#include <memory>
#include <string>

#include "base/error.h"

namespace krel::kerberos {

// A krb5 library context of its own. The library's contexts are not shared
// between threads, so every user makes one.
struct ContextFree {
  void operator()(krb5_context k) const { krb5_free_context(k); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<krb5_context>, ContextFree>;

// A new context; krb5.conf is read from KRB5_CONFIG when it is set.
base::Result<ContextPtr> NewContext();

// The default_realm that the Kerberos configuration of `k` sets; empty when
// it sets none. Read from the settings alone, never looked up in DNS.
std::string ConfiguredDefaultRealm(krb5_context k);

// The library's text for `code`, with what it recorded on `k` (the KDC's
// reason, the principal or the keytab it was about); `k` may be null.
std::string ErrorText(krb5_context k, krb5_error_code code);

}  // namespace krel::kerberos
