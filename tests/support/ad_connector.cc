/*
 * Builds connector configurations for the test domain out of the documented example, and judges a
 * run's records against that domain. Each writer takes the example with the domain's names put in,
 * edits its text for the kind of connection, server discovery or bind wanted, then adds the key
 * section and writes the file. The checks go the other way: an independent ldapsearch is held
 * against the manifest, then the connector's records against both, and what disagrees is gathered
 * as text rather than failing at the first mismatch.
 */
#include "support/ad_connector.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/ad_cli.h"
#include "support/documented_example.h"
#include "support/fixture_state.h"
#include "support/test_keys.h"

namespace krel::testing {
namespace {

constexpr std::size_t kDifferencesShown = 20;

// Taking each byte as unsigned char matters for UTF-8 names: std::tolower is undefined for
// negative values other than EOF.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

struct Record {
  std::string email;
  std::string name;
  std::string position;
  std::string status;
};

// The name the union of givenName and sn gives.
std::string ExpectedName(const ADPerson& p) {
  if (p.given_name.empty()) return p.sn;
  if (p.sn.empty()) return p.given_name;
  return p.given_name + " " + p.sn;
}

// Counting goes on after the list is full, so 25 differences give 20 lines and a last one saying
// "... 25 differences in all". Result empties the object and can therefore only be called on an
// rvalue, as std::move(diff).Result().
class Differences {
 public:
  void Add(std::string what) {
    ++count_;
    if (shown_.size() < kDifferencesShown) shown_.push_back(std::move(what));
  }
  std::vector<std::string> Result() && {
    if (count_ > shown_.size()) shown_.push_back(fmt::format("... {} differences in all", count_));
    return std::move(shown_);
  }

 private:
  std::vector<std::string> shown_;
  std::size_t count_ = 0;
};

// The independent search against the manifest: both must name the same
// person users, each once.
void CompareSearchWithManifest(const ADDomain& ad, const LdapsearchResult& independent, Differences& diff) {
  // Both sets hold lower-case DNs, so a difference in case alone is no difference. The messages
  // keep the DN as it was returned or listed.
  std::set<std::string> expected;
  for (const ADPerson& p : ad.persons) expected.insert(Lower(p.dn));
  std::set<std::string> found;
  for (const LdapsearchEntry& e : independent.entries) {
    // insert reports false for a DN already seen, which is how a duplicate shows.
    if (!found.insert(Lower(e.dn)).second) diff.Add("ldapsearch returned " + e.dn + " twice");
    if (!expected.contains(Lower(e.dn))) diff.Add("ldapsearch returned " + e.dn + ", which the manifest does not list");
    if (e.object_guid.empty()) diff.Add("ldapsearch returned " + e.dn + " without a 16-byte objectGUID");
  }
  for (const ADPerson& p : ad.persons) {
    if (!found.contains(Lower(p.dn))) diff.Add("ldapsearch did not return " + p.dn);
  }
}

void CompareRecord(const ADPerson& p, const Record& r, Differences& diff) {
  const std::pair<const char*, std::pair<std::string, std::string>> fields[] = {
      {"e-mail", {r.email, Lower(p.mail)}},
      {"name", {r.name, ExpectedName(p)}},
      {"position", {r.position, p.title}},
      {"status", {r.status, p.status}},
  };
  for (const auto& [field, values] : fields) {
    if (values.first != values.second) {
      diff.Add(fmt::format("{}: {} [{}], expected [{}]", p.dn, field, values.first, values.second));
    }
  }
}

// The example of docs/active-directory.md for the domain over `connection`, without the key;
// "" after a failure was added.
std::string ReadmeYaml(const ADDomain& ad, ADConnection connection) {
  // The host's pair stands before that of corp.example because dc1.corp.example contains it:
  // replaced in the reverse order, the host would become dc1. followed by the mail domain and no
  // longer be found.
  std::string yaml = DocumentedExample("docs/active-directory.md", "active-directory-example",
                                       {
                                           {"dc1.corp.example", ad.host},
                                           {"/etc/krel/corp-ca.pem", ad.ca_file},
                                           {"/etc/krel/ldap-password", ad.reader_password_file},
                                           {"DC=corp,DC=example", ad.base_dn},
                                           {"corp.example", ad.mail_domain},
                                       });
  if (yaml.empty()) return "";
  // The quotes are part of the search, so a longer DN that merely contains the reader's does not
  // pass. The failure does not end the function; the text is still returned and used.
  if (yaml.find('"' + ad.reader_dn + '"') == std::string::npos) {
    ADD_FAILURE() << "the AD example of docs/active-directory.md binds as another account than " << ad.reader_dn << ":\n" << yaml;
  }
  switch (connection) {
    // The example already uses ldaps on port 636, so nothing is edited here.
    case ADConnection::kLdaps:
      break;
    case ADConnection::kStartTLS:
      ReplaceAll(yaml, "port: 636", "port: " + std::to_string(ad.ldap_port));
      ReplaceAll(yaml, "ldaps: true", "switch_to_tls: true");
      break;
    case ADConnection::kPlain:
      ReplaceAll(yaml, "port: 636", "port: " + std::to_string(ad.ldap_port));
      ReplaceAll(yaml, "ldaps: true", "ldaps: false");
      break;
  }
  return yaml;
}

// Writes `yaml` with the shared test key, then `more_yaml` (top-level
// keys), as dir/ad-connector.yml; its path.
std::string WriteWithKey(std::string yaml, const TempDir& dir, const std::string& more_yaml) {
  const std::string key_file = dir.Write("ad-connector.krel.pem", PublicKeyPEM(SharedRSAKey()));
  // The leading line feed ends the example's last line if it has none, so krel: starts at the left
  // margin as a top-level key. more_yaml follows the same way and needs no indentation of its own.
  yaml += fmt::format("\nkrel:\n  public_key_file: {}\n", key_file) + more_yaml;
  return dir.Write("ad-connector.yml", yaml);
}

// Removes the line of the ldap section that sets `key`; says whether there was one.
bool RemoveLDAPKey(std::string& yaml, std::string_view key) {
  // The line feed and exactly two spaces tie the match to a key at the first level of a section.
  // The first such line in the whole text is taken, whichever section it is in.
  const std::string line_start = fmt::format("\n  {}: ", key);
  const std::size_t at = yaml.find(line_start);
  if (at == std::string::npos) return false;
  const std::size_t next = yaml.find('\n', at + 1);
  // Erasing from the line feed before the key up to the one after it leaves the neighbours on
  // their own lines: "ldap:\n  url: h\n  port: 636" becomes "ldap:\n  port: 636".
  yaml.erase(at, next == std::string::npos ? std::string::npos : next - at);
  return true;
}

}  // namespace

std::string WriteADDiscoveryConfig(const ADDomain& ad, ADConnection connection, const TempDir& dir,
                                   const std::string& discovery_keys) {
  std::string yaml = ReadmeYaml(ad, connection);
  if (yaml.empty()) return "";
  for (const char* key : {"url", "port"}) {
    if (!RemoveLDAPKey(yaml, key)) ADD_FAILURE() << "the AD example of docs/active-directory.md no longer sets ldap." << key;
  }
  const std::size_t section = yaml.find("ldap:\n");
  if (section == std::string::npos) {
    ADD_FAILURE() << "the AD example of docs/active-directory.md has no ldap section:\n" << yaml;
    return "";
  }
  std::string keys;
  std::istringstream lines(discovery_keys);
  // Each line gets the two spaces that make it a key of the ldap section, so "site: A" is inserted
  // as "  site: A" right under "ldap:". Empty discovery_keys insert nothing.
  for (std::string line; std::getline(lines, line);) keys += "  " + line + "\n";
  yaml.insert(section + std::string_view("ldap:\n").size(), keys);
  return WriteWithKey(std::move(yaml), dir, "");
}

std::string WriteADReadmeConfig(const ADDomain& ad, ADConnection connection, const TempDir& dir,
                                const std::string& more_yaml) {
  std::string yaml = ReadmeYaml(ad, connection);
  return yaml.empty() ? "" : WriteWithKey(std::move(yaml), dir, more_yaml);
}

std::string WriteADKerberosConfig(const ADDomain& ad, ADConnection connection, const TempDir& dir,
                                  const std::string& dns_server, const std::string& more_yaml) {
  std::string yaml = ReadmeYaml(ad, connection);
  if (yaml.empty()) return "";
  const std::string kerberos_keys =
      fmt::format("  bind: gssapi\n  keytab: {}\n  principal: \"{}\"\n  dns_server: {}\n", ad.kerberos.keytab,
                  ad.kerberos.principal, dns_server);
  // The url pattern ends in a space, so the example's line must have something after the host, and
  // a host that only begins with this name is not matched. The password line gives way to the four
  // Kerberos keys, and the user_dn line goes entirely.
  const std::pair<std::string, std::string> edits[] = {
      {"url: " + ad.host + " ", "url: " + ad.kerberos.service_host + " "},
      {"  user_dn: \"" + ad.reader_dn + "\"\n", ""},
      {"  password_file: " + ad.reader_password_file + "\n", kerberos_keys},
  };
  for (const auto& [from, to] : edits) {
    // Each edit must hit exactly once. None would leave part of the password bind in place, and
    // several would repeat keys.
    if (ReplaceAll(yaml, from, to) != 1) {
      ADD_FAILURE() << "the AD example of docs/active-directory.md has no line " << from << ":\n" << yaml;
    }
  }
  return WriteWithKey(std::move(yaml), dir, more_yaml);
}

void AddKerberosEnv(const ADDomain& ad, ProcessOptions& options) {
  options.env["KRB5_CONFIG"] = ad.kerberos.krb5_conf;
  options.env["LSAN_OPTIONS"] = "suppressions=" KREL_SOURCE_DIR "/tests/support/lsan-sasl-gssapi.supp";
}

void ExpectEveryPersonRead(const ADDomain& ad, const LdapsearchResult& independent, const ProcessResult& run,
                           const TempDir& dir, const std::string& prefix) {
  // The packages of a failed run are not compared, since missing records would only bury the exit
  // code and the log.
  if (run.exit_code != 0) {
    ADD_FAILURE() << "exit code " << run.exit_code << ":\n" << ADRunReport(run, ad.LogTail());
    return;
  }
  EXPECT_NE(run.out.find("[INFO] getUsers: successful completion of obtaining users"), std::string::npos) << run.out;
  std::vector<std::string> differences = DifferencesFromDomain(ad, independent, WrittenPackageRecords(dir, prefix));
  EXPECT_TRUE(differences.empty()) << ::testing::PrintToString(differences);
}

std::vector<std::string> SearchDifferencesFromManifest(const ADDomain& ad, const LdapsearchResult& independent) {
  Differences diff;
  if (!independent.error.empty()) diff.Add(independent.error);
  CompareSearchWithManifest(ad, independent, diff);
  return std::move(diff).Result();
}

std::vector<std::string> DifferencesFromDomain(const ADDomain& ad, const LdapsearchResult& independent,
                                               const std::vector<std::string>& records) {
  Differences diff;
  if (!independent.error.empty()) diff.Add(independent.error);
  CompareSearchWithManifest(ad, independent, diff);

  // Records are taken out of this map as the search's entries claim them, so what remains at the
  // end belongs to no entry.
  std::map<std::string, Record> by_id;
  for (const std::string& line : records) {
    std::vector<std::string> f;
    // Splitting by hand keeps a trailing empty field: "1;a;b;c;" gives five fields, the last one
    // empty, where std::getline would give four.
    for (std::size_t start = 0;;) {
      std::size_t semi = line.find(';', start);
      f.push_back(line.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
      if (semi == std::string::npos) break;
      start = semi + 1;
    }
    if (f.size() != 5) {
      diff.Add("not a record line: " + line);
      continue;
    }
    // emplace keeps the first record of a repeated id, and that one is compared below.
    if (!by_id.emplace(f[0], Record{f[1], f[2], f[3], f[4]}).second) diff.Add("id " + f[0] + " appears twice");
  }
  for (const LdapsearchEntry& e : independent.entries) {
    // An entry the search returned twice finds its record gone the second time and is also
    // reported as missing.
    auto it = by_id.find(e.object_guid);
    if (it == by_id.end()) {
      diff.Add(fmt::format("{} ({}) is missing", e.dn, e.object_guid));
      continue;
    }
    // A DN unknown to the manifest has no expected values; CompareSearchWithManifest has already
    // reported it.
    if (const ADPerson* p = ad.FindPerson(e.dn)) CompareRecord(*p, it->second, diff);
    by_id.erase(it);
  }
  for (const auto& [id, record] : by_id) {
    diff.Add(fmt::format("id {} ({}) is no person user of the domain", id, record.email));
  }
  return std::move(diff).Result();
}

}  // namespace krel::testing
