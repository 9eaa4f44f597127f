/*
 * Turns the result code of a failed search into advice for the operator on which limit to raise or
 * what to change in the search. Only the size limit text uses page_size, to show the value to
 * compare with the server's limit.
 */
#include "provider/search_limit_advice.h"

#include <ldap.h>

#include <fmt/format.h>

namespace krel::provider {

namespace {

// OpenLDAP's text for a page larger than "limits ... size.pr" allows.
constexpr std::string_view kOpenLDAPPageRefusal = "pagedResults page size";

}  // namespace

std::string SearchLimitAdvice(int result_code, std::string_view diagnostic, int page_size) {
  // OpenLDAP refuses a too large page with the admin limit code, so the diagnostic text decides.
  // This must come before the switch, or the operator would be told about look-through limits
  // instead of ldap.page_size. The match is case-sensitive.
  if (result_code == LDAP_ADMINLIMIT_EXCEEDED && diagnostic.find(kOpenLDAPPageRefusal) != std::string_view::npos) {
    result_code = LDAP_SIZELIMIT_EXCEEDED;
  }
  switch (result_code) {
    case LDAP_TIMELIMIT_EXCEEDED:
      return "the server's time limit for one search was reached: raise it for the service account (Active "
             "Directory: MaxQueryDuration of the LDAP policy; 389 Directory Server: nsslapd-timelimit, or "
             "nsTimeLimit of the account), or narrow the search";
    case LDAP_SIZELIMIT_EXCEEDED:
      return fmt::format(
          "the server's page or size limit is below ldap.page_size ({}): lower ldap.page_size, or raise the "
          "service account's limit (389 Directory Server: nsPagedSizeLimit of the account, or "
          "nsslapd-pagedsizelimit; OpenLDAP: limits ... size.pr=)",
          page_size);
    case LDAP_ADMINLIMIT_EXCEEDED:
      return "the server's look-through limit was reached (it counts the entries a search examines): raise it "
             "for the service account (389 Directory Server: nsLookThroughLimit and nsPagedLookThroughLimit; "
             "Active Directory: MaxResultSetSize of the LDAP policy), or use a filter on indexed attributes";
    // An empty string means there is no advice for this code.
    default:
      return "";
  }
}

}  // namespace krel::provider
