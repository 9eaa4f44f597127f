// Deleting users from a running fixture, for tests of what a later run sees
// once users are gone.
#include <ldap.h>
#include <sys/time.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "support/slapd_fixture.h"

namespace krel::testing {
namespace {

// A loopback server answers at once; this only keeps a wedged one from
// hanging the test.
constexpr int kDeleteTimeLimitSeconds = 10;

struct Unbind {
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};

}  // namespace

std::string SlapdFixture::DeleteUsers(int first, int count) const {
  LDAP* raw = nullptr;
  if (int rc = ldap_initialize(&raw, URL().c_str()); rc != LDAP_SUCCESS) {
    return fmt::format("ldap_initialize: {}", ldap_err2string(rc));
  }
  std::unique_ptr<LDAP, Unbind> ld(raw);
  const int version = LDAP_VERSION3;
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  timeval limit{kDeleteTimeLimitSeconds, 0};
  ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &limit);
  ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &limit);

  berval password{std::strlen(kRootPassword), const_cast<char*>(kRootPassword)};
  if (int rc = ldap_sasl_bind_s(ld.get(), kRootDN, LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr);
      rc != LDAP_SUCCESS) {
    return fmt::format("bind as {}: {}", kRootDN, ldap_err2string(rc));
  }
  for (int n = first; n < first + count; ++n) {
    const std::string dn = fmt::format("uid=user{},{}", n, kUsersDN);
    if (int rc = ldap_delete_ext_s(ld.get(), dn.c_str(), nullptr, nullptr); rc != LDAP_SUCCESS) {
      return fmt::format("delete {}: {}", dn, ldap_err2string(rc));
    }
  }
  return "";
}

}  // namespace krel::testing
