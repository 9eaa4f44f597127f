/*
 * Writes a private krb5 profile for one realm, opens a library context from it, and asks that
 * context what it now believes. `PrivateProfileText` makes the text or refuses,
 * `PrivateProfileContext::New` layers it over whatever `KRB5_CONFIG` names, and the helpers read
 * settings back through the library. The environment therefore has to be set before the context is
 * made.
 */
#include "kerberos/private_profile.h"

#include <gtest/gtest.h>
#include <profile.h>

#include <string>
#include <vector>

#include "net/socket_address.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace krel::kerberos {
namespace {

using namespace krel::testing;

std::vector<std::string> KDCTexts(const std::vector<KDC>& kdcs) {
  std::vector<std::string> out;
  for (const KDC& k : kdcs) out.push_back(net::HostPortText(k.host, k.port));
  return out;
}

// Gives true when the profile cannot be had or the setting is absent, so a test that expects false
// passes only if the profile really turns it off. The profile handle is the caller's to release.
bool LibDefault(krb5_context k, const char* name) {
  profile_t profile = nullptr;
  if (krb5_get_profile(k, &profile) != 0) return true;
  int value = 1;
  profile_get_boolean(profile, "libdefaults", name, nullptr, 1, &value);
  profile_release(profile);
  return value != 0;
}

// An exchange's settings come before the user's krb5.conf: the library's
// DNS look-ups are off whatever that says, the found KDCs are the realm's,
// and everything else of the user's (another realm, the default realm)
// still holds.
TEST(PrivateProfileTest, OursComeBeforeTheUsersKrb5Conf) {
  TempDir dir;
  // Both look-ups are switched on here, so reading them as off proves that the private text took
  // precedence.
  const std::string user = dir.Write("krb5.conf",
                                     "[libdefaults]\n default_realm = CORP.EXAMPLE\n dns_lookup_kdc = true\n"
                                     " dns_lookup_realm = true\n[realms]\n OTHER.EXAMPLE = {\n  kdc = kdc.other.example\n }\n");
  // The second pass names a file that does not exist; that must not be an error, and only the
  // user's own settings drop out.
  for (const std::string& krb5_config : {user, dir.File("missing.conf")}) {
    SCOPED_TRACE(krb5_config);
    ScopedEnv env({{"KRB5_CONFIG", krb5_config}});
    auto text = PrivateProfileText("CORP.EXAMPLE", {{"dc1.corp.example", 88}, {"fd00::10", 8888}});
    ASSERT_TRUE(text) << text.error().Message();
    auto k = PrivateProfileContext::New(*text);
    ASSERT_TRUE(k) << k.error().Message();
    EXPECT_EQ(KDCTexts(ConfiguredKDCs(k->Get(), "CORP.EXAMPLE")),
              (std::vector<std::string>{"dc1.corp.example:88", "[fd00::10]:8888"}));
    EXPECT_FALSE(LibDefault(k->Get(), "dns_lookup_kdc"));
    EXPECT_FALSE(LibDefault(k->Get(), "dns_lookup_realm"));
    const bool users = krb5_config == user;
    // The user's file gives no port for this KDC, so 88 is the default filled in.
    EXPECT_EQ(KDCTexts(ConfiguredKDCs(k->Get(), "OTHER.EXAMPLE")),
              users ? std::vector<std::string>{"kdc.other.example:88"} : std::vector<std::string>{});
    EXPECT_EQ(ConfiguredDefaultRealm(k->Get()), users ? "CORP.EXAMPLE" : "");
  }
}

// What cannot be written as a plain line is refused, never written.
TEST(PrivateProfileTest, RefusesWhatIsNotPlain) {
  // Each case spoils one value: a realm or host that would close its line and open a new section,
  // a host with a space, an empty host, and port 0.
  const std::pair<std::string, KDC> cases[] = {
      {"CORP.EXAMPLE }\n[libdefaults]", {"dc1.corp.example", 88}},
      {"CORP.EXAMPLE", {"dc1.corp.example\n[libdefaults]", 88}},
      {"CORP.EXAMPLE", {"dc1 corp", 88}},
      {"CORP.EXAMPLE", {"", 88}},
      {"CORP.EXAMPLE", {"dc1.corp.example", 0}},
  };
  for (const auto& [realm, kdc] : cases) {
    SCOPED_TRACE(realm + " " + kdc.host);
    EXPECT_FALSE(PrivateProfileText(realm, {kdc}));
  }
}

}  // namespace
}  // namespace krel::kerberos
