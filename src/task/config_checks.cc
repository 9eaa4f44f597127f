/*
 * Looks for settings that are well formed as configuration but would fail in use: filters, hosts,
 * file paths, the keytab and the way to a KDC. Each public function reads the configuration it is
 * given and changes nothing. The filter, host and file checks gather their findings in
 * ErrMessages, so one call reports them together, while the Kerberos checks return a single error.
 * KeysUnusedByGSSAPI only names keys, which LogConfigProblems logs as warnings.
 */
#include "task/config_checks.h"

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "config/err_messages.h"
#include "kerberos/kdc_transport.h"
#include "kerberos/keytab.h"
#include "kerberos/krb5_handle.h"
#include "provider/kdc_discovery.h"
#include "provider/search_filter.h"
#include "util/host_name.h"
#include "util/text_trim.h"

namespace krel::task {
namespace {

// A backslash not followed by two hex digits: in a filter every escape is
// one (RFC 4515), while a DN escapes a comma as "\,".
bool HasBadEscape(std::string_view filter) {
  // A good escape is three characters long, so the search goes on behind it: in "\5c2c" the next
  // look starts at "2c".
  for (std::size_t at = filter.find('\\'); at != std::string_view::npos; at = filter.find('\\', at + 3)) {
    // The length is tested first, which keeps both reads inside the text; "a\2" ends too early and
    // counts as bad. The casts are needed because isxdigit is undefined for negative values.
    if (at + 2 >= filter.size() || !std::isxdigit(static_cast<unsigned char>(filter[at + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(filter[at + 2]))) {
      return true;
    }
  }
  return false;
}

void CheckFilter(config::ErrMessages& errs, const std::string& key, const std::string& filter) {
  // Blank filters are left out of the searches (and reported when none is left).
  const std::string trimmed(util::TrimSpace(filter));
  if (trimmed.empty() || provider::IsValidSearchFilter(trimmed)) return;
  std::string problem = fmt::format("{} `{}` is not a valid LDAP search filter", key, trimmed);
  // The hint is added only to a filter already found invalid, and only when a bad escape may
  // explain it.
  if (HasBadEscape(trimmed)) {
    problem += ": inside a filter a backslash starts an escape of two hex digits (\\28 for \"(\", \\2a for \"*\"), "
               "so a DN whose value holds an escaped comma, CN=Smith\\, John, is written CN=Smith\\5c, John";
  }
  errs.Add(std::move(problem));
}

// The URL's host, never the URL itself: it may carry a password.
void CheckURLHost(config::ErrMessages& errs, std::string_view key, const std::string& url) {
  const std::string trimmed(util::TrimSpace(url));
  if (trimmed.empty()) return;
  const std::string_view host = util::URLHost(trimmed);
  if (host.empty()) {
    errs.Add(fmt::format("{} names no host", key));
  } else if (!util::IsHostName(host)) {
    errs.Add(fmt::format("{} names the host `{}`, which is not a host name or address", key, host));
  }
}

enum class Kind { kMissing, kDirectory, kOther };

Kind KindOf(const std::filesystem::path& path) {
  struct stat st {};
  // Any failure of stat counts as missing, and links are followed, so a link to a directory is a
  // directory.
  if (::stat(path.c_str(), &st) != 0) return Kind::kMissing;
  return S_ISDIR(st.st_mode) ? Kind::kDirectory : Kind::kOther;
}

std::filesystem::path DirectoryOf(const std::string& file) {
  const std::filesystem::path dir = std::filesystem::path(file).parent_path();
  // A bare name such as "krel.log" has an empty parent, which stands for the working directory.
  return dir.empty() ? std::filesystem::path(".") : dir;
}

void CheckLogFile(config::ErrMessages& errs, const std::string& file) {
  if (file.empty()) return;
  if (KindOf(file) == Kind::kDirectory) {
    errs.Add(fmt::format("log_file `{}` is a directory", file));
    return;
  }
  // The log file is opened, not its directory made.
  const std::filesystem::path dir = DirectoryOf(file);
  const Kind kind = KindOf(dir);
  if (kind == Kind::kMissing) {
    errs.Add(fmt::format("log_file `{}`: the directory `{}` does not exist", file, dir.string()));
  } else if (kind == Kind::kOther) {
    errs.Add(fmt::format("log_file `{}`: `{}` is not a directory", file, dir.string()));
  }
}

void CheckTextfile(config::ErrMessages& errs, const std::string& file) {
  if (file.empty()) return;
  if (KindOf(file) == Kind::kDirectory) {
    errs.Add(fmt::format("metrics.textfile `{}` is a directory", file));
    return;
  }
  // Missing directories are made when the file is written; the nearest one
  // that exists must be a directory.
  for (std::filesystem::path dir = DirectoryOf(file);; dir = dir.parent_path()) {
    // Climbs until something exists. For /srv/a/b/x.prom with a plain file at /srv/a, stat fails
    // on /srv/a/b, which counts as missing, and the next step finds the file and reports it.
    const Kind kind = KindOf(dir);
    if (kind == Kind::kOther) {
      errs.Add(fmt::format("metrics.textfile `{}`: `{}` is not a directory", file, dir.string()));
    }
    // The second test ends the climb at "/" or at the empty path a relative one runs out to; each
    // is its own parent, so the loop would not end otherwise.
    if (kind != Kind::kMissing || !dir.has_relative_path()) return;
  }
}

}  // namespace

base::Error SearchFilterProblems(const config::General& cfg) {
  config::ErrMessages errs;
  for (std::size_t i = 0; i < cfg.ldap_searching.size(); ++i) {
    const config::LDAPSearchingSection& s = cfg.ldap_searching[i];
    // The key carries the indexes, counted from 0, so the message points at one entry, as in
    // ldap_searching[0].filters[2].
    CheckFilter(errs, fmt::format("ldap_searching[{}].filter", i), s.filter);
    for (std::size_t j = 0; j < s.filters.size(); ++j) {
      CheckFilter(errs, fmt::format("ldap_searching[{}].filters[{}]", i, j), s.filters[j]);
    }
  }
  return errs.AsError();
}

base::Error HostProblems(const config::General& cfg) {
  config::ErrMessages errs;
  // What the connection takes: a name, an IPv4 address, or an IPv6 address
  // with or without brackets (util::Unbracketed, config/ldap.cc).
  if (!cfg.ldap.url.empty() && !util::IsHostName(cfg.ldap.url)) {
    errs.Add(fmt::format("ldap.url `{}` is not a host name or address", cfg.ldap.url));
  }
  CheckURLHost(errs, "integration.uri", cfg.integration.uri);
  CheckURLHost(errs, "integration.connection_test_uri", cfg.integration.connection_test_uri);
  CheckURLHost(errs, "integration.proxy_url", cfg.integration.proxy_url);
  return errs.AsError();
}

base::Error FileProblems(const config::General& cfg) {
  config::ErrMessages errs;
  CheckLogFile(errs, cfg.logfile);
  // The metrics section is optional; without it there is no path to check.
  if (cfg.metrics) CheckTextfile(errs, cfg.metrics->textfile);
  return errs.AsError();
}

base::Error KeytabProblems(const config::General& cfg) {
  // With another bind method, or with the keytab or principal left empty, there is no key to look
  // for and the check passes.
  if (cfg.ldap.bind != "gssapi" || cfg.ldap.keytab.empty() || cfg.ldap.principal.empty()) return {};
  return kerberos::KeytabHoldsKeyFor(cfg.ldap.keytab, cfg.ldap.principal);
}

base::Error KDCProblems(const config::General& cfg) {
  if (cfg.ldap.bind != "gssapi" || cfg.ldap.principal.empty()) return {};
  auto k = kerberos::NewContext();
  if (!k) return k.error();
  // The principal's own realm wins; the default realm of the Kerberos configuration is asked for
  // only when it has none.
  std::string realm = provider::PrincipalRealm(cfg.ldap.principal);
  if (realm.empty()) realm = kerberos::ConfiguredDefaultRealm(k->get());
  if (realm.empty()) {
    return base::Errorf("ldap.bind: gssapi has no way to find a KDC: ldap.principal `{}` names no realm "
                        "(name@REALM) and no Kerberos configuration sets a default_realm",
                        cfg.ldap.principal);
  }
  // One source is enough: KDCs named for the realm, an SRV domain, or a directory host. The ldap
  // settings are only tested for being set, so passing does not mean that a KDC answers.
  if (kerberos::NamesKDCs(k->get(), realm) || !cfg.ldap.srv_domain.empty() || !cfg.ldap.url.empty() ||
      !cfg.ldap.hosts.empty()) {
    return {};
  }
  return base::Errorf("ldap.bind: gssapi has no way to find a KDC for the realm {}: no Kerberos configuration "
                      "names one, and neither ldap.srv_domain nor a directory host is set",
                      realm);
}

std::vector<std::string> KeysUnusedByGSSAPI(const config::General& cfg) {
  std::vector<std::string> keys;
  // With other bind methods these keys may be in use, so the list stays empty.
  if (cfg.ldap.bind != "gssapi") return keys;
  if (!cfg.ldap.user_dn.empty()) keys.push_back("ldap.user_dn");
  if (!cfg.ldap.password.empty()) keys.push_back("ldap.password");
  if (!cfg.ldap.password_file.empty()) keys.push_back("ldap.password_file");
  if (cfg.ldap.unauthenticated_bind) keys.push_back("ldap.unauthenticated_bind");
  return keys;
}

}  // namespace krel::task
