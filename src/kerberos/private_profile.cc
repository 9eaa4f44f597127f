#include "kerberos/private_profile.h"

#include <profile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "provider/socket_address.h"
#include "util/host_name.h"

namespace krel::kerberos {
namespace {

// Where the library reads krb5.conf when KRB5_CONFIG is not set.
constexpr const char* kDefaultProfile = "/etc/krb5.conf";

// Realm names are DNS-like in practice; anything that could end a line or
// a section of the profile is refused.
bool plainRealm(const std::string& realm) {
  if (realm.empty()) return false;
  for (const char ch : realm) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

bool plainHost(const std::string& host) {
  return util::IsHostName(host) || (host.find(':') != std::string::npos && util::IsHostName("[" + host + "]"));
}

base::Error writeWhole(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Errorf("kerberos: cannot write the exchange's settings: {}", std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

base::Result<std::string> PrivateProfileText(const std::string& realm, const std::vector<KDC>& kdcs) {
  std::string text = "[libdefaults]\n dns_lookup_kdc = false\n dns_lookup_realm = false\n";
  if (realm.empty()) return text;
  if (!plainRealm(realm)) return base::Fail(base::Errorf("kerberos: the realm `{}` is not a plain name", realm));
  text += fmt::format("[realms]\n {} = {{\n", realm);
  for (const KDC& kdc : kdcs) {
    if (!plainHost(kdc.host) || kdc.port == 0) {
      return base::Fail(base::Errorf("kerberos: the KDC `{}` of the realm {} is not a host name or address",
                                     provider::HostPortText(kdc.host, kdc.port), realm));
    }
    text += fmt::format("  kdc = {}\n", provider::HostPortText(kdc.host, kdc.port));
  }
  return text + " }\n";
}

base::Result<PrivateProfileContext> PrivateProfileContext::New(const std::string& text) {
  PrivateProfileContext out;
  out.file_ = util::UniqueFd(::memfd_create("krel-krb5-settings", MFD_CLOEXEC));
  if (!out.file_.Valid()) {
    return base::Fail(base::Errorf("kerberos: cannot hold the exchange's settings: {}", std::strerror(errno)));
  }
  if (base::Error err = writeWhole(out.file_.Raw(), text)) return base::Fail(err);
  // The library opens its files by name; this one's is unique while the
  // descriptor is open, and its cached contents go with the last context.
  const char* user = std::getenv("KRB5_CONFIG");
  const std::string path = fmt::format("/proc/self/fd/{}:{}", out.file_.Raw(), user ? user : kDefaultProfile);
  profile_t profile = nullptr;
  if (long code = profile_init_path(path.c_str(), &profile); code != 0) {
    return base::Fail(base::Errorf("kerberos: cannot read the Kerberos configuration: {}",
                                   ErrorText(nullptr, static_cast<krb5_error_code>(code))));
  }
  krb5_context k = nullptr;
  const krb5_error_code code = krb5_init_context_profile(profile, 0, &k);
  profile_release(profile);
  if (code != 0) {
    return base::Fail(base::Errorf("kerberos: cannot read the Kerberos configuration: {}", ErrorText(nullptr, code)));
  }
  out.context_ = ContextPtr(k);
  return out;
}

}  // namespace krel::kerberos
