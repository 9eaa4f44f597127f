/*
 * Prepares an LDAP handle for a GSSAPI bind and selects the Kerberos credential cache that the
 * bind reads. ConfigureGSSAPI has to run before the bind, because the options shape the SASL
 * exchange; AnswerSASLDefaults is the callback for that exchange, and a GSSCredentialCacheScope
 * has to stay alive on the binding thread while it runs.
 */
#include "provider/sasl_gssapi.h"

#include <gssapi/gssapi_krb5.h>
#include <ldap.h>
#include <sasl/sasl.h>

namespace krel::provider {
namespace {

// Over TLS the layer would be a second one, which AD refuses; without TLS
// it is the only protection, and 56 is the strength AD's signing rule asks.
constexpr const char* kPropsOverTLS = "maxssf=0";
constexpr const char* kPropsPlain = "minssf=56";

}  // namespace

base::Error ConfigureGSSAPI(LDAP* ld, bool tls) {
  if (ldap_set_option(ld, LDAP_OPT_X_SASL_SECPROPS, tls ? kPropsOverTLS : kPropsPlain) != LDAP_OPT_SUCCESS ||
      ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON) != LDAP_OPT_SUCCESS) {
    return base::Error::New("ldap: cannot set the SASL options of a GSSAPI bind");
  }
  if (tls) {
    int binding = LDAP_OPT_X_SASL_CBINDING_TLS_ENDPOINT;
    if (ldap_set_option(ld, LDAP_OPT_X_SASL_CBINDING, &binding) != LDAP_OPT_SUCCESS) {
      return base::Error::New("ldap: cannot set the TLS channel binding of a GSSAPI bind");
    }
  }
  return {};
}

int AnswerSASLDefaults(LDAP*, unsigned, void*, void* interactions) {
  for (auto* in = static_cast<sasl_interact_t*>(interactions); in && in->id != SASL_CB_LIST_END; ++in) {
    in->result = in->defresult ? in->defresult : "";
    in->len = static_cast<unsigned>(std::char_traits<char>::length(static_cast<const char*>(in->result)));
  }
  return LDAP_SUCCESS;
}

GSSCredentialCacheScope::GSSCredentialCacheScope(const std::string& name) {
  OM_uint32 minor = 0;
  const char* old = nullptr;
  // The old name is copied because the returned pointer belongs to the GSSAPI library. If the call
  // fails, previous_ stays empty.
  if (gss_krb5_ccache_name(&minor, name.c_str(), &old) == GSS_S_COMPLETE && old) previous_ = old;
}

GSSCredentialCacheScope::~GSSCredentialCacheScope() {
  OM_uint32 minor = 0;
  // A null name puts the thread back on the library's default cache.
  gss_krb5_ccache_name(&minor, previous_ ? previous_->c_str() : nullptr, nullptr);
}

}  // namespace krel::provider
