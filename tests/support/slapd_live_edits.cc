// Changes to a running fixture, for tests of what a later run sees once
// users came, went or changed.
#include <ldap.h>
#include <sys/time.h>

#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "support/process.h"
#include "support/slapd_fixture.h"

namespace krel::testing {
namespace {

// A loopback server answers at once; this only keeps a wedged one from
// hanging the test.
constexpr int kDeleteTimeLimitSeconds = 10;

constexpr const char* kLDAPModify = "/usr/bin/ldapmodify";

// Frees the handle as well as closing the connection, so the unique_ptr in DeleteUsers covers each
// return after the handle exists.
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
  // ldap_initialize only prepares the handle; the connection is opened by the first operation, the
  // bind below. The version and both limits therefore have to be set before it, or the bind would
  // run without them.
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  timeval limit{kDeleteTimeLimitSeconds, 0};
  ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &limit);
  ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &limit);

  berval password{std::strlen(kRootPassword), const_cast<char*>(kRootPassword)};
  if (int rc = ldap_sasl_bind_s(ld.get(), kRootDN, LDAP_SASL_SIMPLE, &password, nullptr, nullptr, nullptr);
      rc != LDAP_SUCCESS) {
    return fmt::format("bind as {}: {}", kRootDN, ldap_err2string(rc));
  }
  // Stops at the first failure, and users already deleted stay deleted. With first 3 and count 2
  // it removes user3 and user4; a count of 0 only proves that the bind works.
  for (int n = first; n < first + count; ++n) {
    const std::string dn = fmt::format("uid=user{},{}", n, kUsersDN);
    if (int rc = ldap_delete_ext_s(ld.get(), dn.c_str(), nullptr, nullptr); rc != LDAP_SUCCESS) {
      return fmt::format("delete {}: {}", dn, ldap_err2string(rc));
    }
  }
  return "";
}

// The counter is shared by all fixtures of the process and gives each change its own file:
// change-1.ldif, then change-2.ldif. Write truncates, so a fixed name would lose the earlier input
// that helps when a test fails. ldapmodify stops at the first record the server refuses, and the
// records before it stay applied.
std::string SlapdFixture::ApplyLDIF(const std::string& ldif, bool add) const {
  static int applied = 0;
  const std::string file = dir_.Write(fmt::format("change-{}.ldif", ++applied), ldif);
  std::vector<std::string> args = {"-x", "-H", URL(), "-D", kRootDN, "-w", kRootPassword, "-f", file};
  if (add) args.insert(args.begin(), "-a");
  ProcessResult r = RunProcess(kLDAPModify, args);
  if (r.exit_code == 0) return "";
  return fmt::format("ldapmodify failed ({}): {}{}", r.exit_code, r.out, r.err);
}

std::string SlapdFixture::AddUsersNow(int first, int count) const {
  return ApplyLDIF(UsersLDIF(first, count, kUsersDN), true);
}

// For user 7, displayName and Ann, the record names uid=user7, then has "replace: displayName" and
// "displayName: Ann". The value goes in as plain LDIF text, so it must not need the base64 form:
// no line break and no leading space or colon.
std::string SlapdFixture::ReplaceValue(int user, const std::string& attribute, const std::string& value) const {
  return ApplyLDIF(fmt::format("dn: uid=user{},{}\nchangetype: modify\nreplace: {}\n{}: {}\n", user, kUsersDN,
                               attribute, attribute, value),
                   false);
}

}  // namespace krel::testing
