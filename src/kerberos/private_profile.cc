#include "kerberos/private_profile.h"

#include <profile.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "config/ldap_hosts.h"
#include "net/socket_address.h"

namespace krel::kerberos {
namespace {

// Where the library reads krb5.conf when KRB5_CONFIG is not set.
constexpr const char* kDefaultProfile = "/etc/krb5.conf";

// The library's own waits on DNS, which nothing could interrupt, left out.
constexpr const char* kNoLibraryDNS = "[libdefaults]\n dns_lookup_kdc = false\n dns_lookup_realm = false\n";
// Host names as written: a service name built from a reverse look-up would
// depend on DNS, and would wait on it.
constexpr const char* kHostsAsWritten = " dns_canonicalize_hostname = false\n rdns = false\n";

// The files the library reads after ours: KRB5_CONFIG's, else its default.
std::string userProfilePath() {
  const char* user = std::getenv("KRB5_CONFIG");
  return user ? user : kDefaultProfile;
}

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

// A KDC is written only as what the reading of kdc lines (ConfiguredKDCs)
// gives back unchanged: a DNS name or an IP address, and its port.
bool readsBack(const KDC& kdc) {
  std::string problem;
  auto back = config::ParseHostPort(net::HostPortText(kdc.host, kdc.port), problem);
  return back && back->host == kdc.host && back->port == kdc.port;
}

base::Result<util::UniqueFd> memoryFileWith(const std::string& text) {
  util::UniqueFd fd(::memfd_create("krel-krb5-settings", MFD_CLOEXEC));
  if (!fd.Valid()) {
    return base::Fail(base::Errorf("kerberos: cannot hold the Kerberos settings: {}", std::strerror(errno)));
  }
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.Raw(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::Fail(base::Errorf("kerberos: cannot write the Kerberos settings: {}", std::strerror(errno)));
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

void PutOwnSettingsFirst() {
  auto fd = memoryFileWith(std::string(kNoLibraryDNS) + kHostsAsWritten);
  // Without it the library keeps its own defaults, as before.
  if (!fd) return;
  // The library opens its files by name, again whenever they change: the
  // file stays open for as long as the process runs.
  static util::UniqueFd settings = std::move(*fd);
  const std::string path = fmt::format("/proc/self/fd/{}:{}", settings.Raw(), userProfilePath());
  ::setenv("KRB5_CONFIG", path.c_str(), 1);
}

base::Result<std::string> PrivateProfileText(const std::string& realm, const std::vector<KDC>& kdcs) {
  std::string text = kNoLibraryDNS;
  if (realm.empty()) return text;
  if (!plainRealm(realm)) return base::Fail(base::Errorf("kerberos: the realm `{}` is not a plain name", realm));
  text += fmt::format("[realms]\n {} = {{\n", realm);
  for (const KDC& kdc : kdcs) {
    if (kdc.port == 0 || !readsBack(kdc)) {
      return base::Fail(base::Errorf("kerberos: the KDC `{}` of the realm {} is not a host name or address",
                                     net::HostPortText(kdc.host, kdc.port), realm));
    }
    text += fmt::format("  kdc = {}\n", net::HostPortText(kdc.host, kdc.port));
  }
  return text + " }\n";
}

base::Result<PrivateProfileContext> PrivateProfileContext::New(const std::string& text) {
  PrivateProfileContext out;
  auto fd = memoryFileWith(text);
  if (!fd) return base::Fail(fd.error());
  out.file_ = std::move(*fd);
  // The library opens its files by name; this one's is unique while the
  // descriptor is open, and its cached contents go with the last context.
  const std::string path = fmt::format("/proc/self/fd/{}:{}", out.file_.Raw(), userProfilePath());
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
