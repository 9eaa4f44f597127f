/*
 * Gives tests a description of the Samba domain controller that a fixture started earlier, and an
 * ldapsearch run to check the connector against. The fixture's state file says whether the
 * controller should be running and where its manifest and log are; the manifest is then parsed
 * into the domain object. The result is kept for the whole process, and the test base class turns
 * an unavailable domain into a skip or a failure before a test body can use it. Passwords and log
 * lines are read from their files when asked for.
 */
#include "support/ad_domain.h"

#include <openssl/evp.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/file_facts.h"
#include "support/fixture_state.h"
#include "support/process.h"
#include "util/ad_binary.h"

namespace krel::testing {

// The manifest's keys are the member names.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ADPerson, dn, sam_account_name, mail, given_name, sn, title, user_account_control,
                                   account_expires, status, builtin, traits)

namespace {

namespace fs = std::filesystem;

constexpr const char* kLdapsearch = "/usr/bin/ldapsearch";
constexpr std::chrono::seconds kLdapsearchLimit{120};
constexpr int kLogLinesShown = 30;

std::string FixtureDir() {
  // A variable that is set but empty counts as unset, and the directory compiled in is used.
  if (const char* dir = std::getenv("KREL_AD_DC_DIR"); dir && *dir) return dir;
  return KREL_AD_DC_DIR;
}

std::string StartCommand(const std::string& dir) {
  return fmt::format("bash {}/scripts/lib/samba-ad-dc.sh start {}", KREL_SOURCE_DIR, dir);
}

// The manifest names its files relative to its own directory.
ADDomain DomainFrom(const nlohmann::json& j, const fs::path& dir) {
  // A relative name is joined to the manifest's directory; an absolute one would replace it, as
  // operator/ does for paths.
  auto path = [&](const nlohmann::json& v) { return (dir / v.get<std::string>()).string(); };
  ADDomain d;
  d.host = j.at("host");
  d.address = j.at("address");
  d.ldap_port = j.at("ldap_port");
  d.ldaps_port = j.at("ldaps_port");
  d.kdc_port = j.at("kdc_port");
  d.dns_port = j.at("dns_port");
  d.dns_domain = j.at("dns_domain");
  d.dc_fqdn = j.at("dc_fqdn");
  d.realm = j.at("realm");
  d.base_dn = j.at("base_dn");
  d.mail_domain = j.at("mail_domain");
  d.person_filter = j.at("person_filter");
  d.ca_file = path(j.at("ca_file"));
  d.reader_dn = j.at("reader").at("dn");
  d.reader_password_file = path(j.at("reader").at("password_file"));
  d.admin_dn = j.at("admin").at("dn");
  d.admin_password_file = path(j.at("admin").at("password_file"));
  d.user_password_file = path(j.at("user_password_file"));
  const nlohmann::json& k = j.at("kerberos");
  // The values are assigned by position, so they must follow the member order of ADKerberos. All
  // four are strings, and the compiler would not notice two of them swapped.
  d.kerberos = {k.at("principal"), path(k.at("keytab")), path(k.at("krb5_conf")), k.at("service_host")};
  d.persons = j.at("persons").get<std::vector<ADPerson>>();
  for (const auto& o : j.at("others")) d.others.push_back({o.at("dn"), o.at("kind")});
  return d;
}

// A fixture that never ran, was skipped or was stopped gives skip = true. Another state, a dead
// process or an unreadable manifest gives skip = false, so that a broken controller fails the
// tests instead of quietly leaving them out.
ADDomainState Load() {
  const std::string dir = FixtureDir();
  const std::string state_file = dir + "/state";
  if (!fs::exists(state_file)) {
    return {nullptr, fmt::format("the AD DC fixture has not run for {} (ctest runs it as AdDc.Start; by hand: {})", dir,
                                 StartCommand(dir)),
            true};
  }
  auto state = ReadFixtureState(state_file);
  const std::string& kind = state["state"];
  if (kind == "skipped") return {nullptr, state["reason"], true};
  if (kind == "stopped") return {nullptr, fmt::format("the AD DC was stopped; start it with {}", StartCommand(dir)), true};
  if (kind != "running") {
    return {nullptr, fmt::format("the AD DC fixture is in state '{}': {}", kind, state["reason"]), false};
  }
  if (!ProcessRunning(state["pid"])) {
    return {nullptr,
            fmt::format("the AD DC (pid {}) is no longer running; its log {} ends with:\n{}", state["pid"],
                        state["log"], LastLines(state["log"], kLogLinesShown)),
            false};
  }
  // Malformed JSON, a missing key and a value of the wrong type all arrive here as exceptions and
  // become the reason text.
  try {
    auto domain = std::make_unique<ADDomain>(
        DomainFrom(nlohmann::json::parse(FileContent(state["manifest"])), fs::path(state["manifest"]).parent_path()));
    domain->log_file = state["log"];
    // Ownership is given up on purpose of the plain pointer in ADDomainState: nothing deletes the
    // domain, so pointers to its persons stay valid until the process ends.
    return {domain.release(), "", false};
  } catch (const std::exception& e) {
    return {nullptr, fmt::format("the AD DC manifest {} cannot be read: {}", state["manifest"], e.what()), false};
  }
}

// The bytes of a base64 value as LDIF carries it; empty when it is not base64.
std::string DecodeBase64(std::string_view base64) {
  // Four characters decode to three bytes, with three more as room for a partial group. For "YWI="
  // the buffer has 6 bytes, EVP_DecodeBlock returns 3, and the one "=" brings the size to 2,
  // leaving "ab".
  std::string out(base64.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  // EVP_DecodeBlock counts the padding as zero bytes.
  for (std::size_t i = base64.size(); i > 0 && base64[i - 1] == '=' && size > 0; --i) --size;
  out.resize(size);
  return out;
}

// The value of an LDIF line "name: text" or "name:: base64" when it is one of
// `name`'s lines.
std::optional<std::string> LdifValue(const std::string& line, std::string_view name) {
  // The colon must follow the name directly, so "dn" does not match a longer attribute name that
  // begins with it. The size check comes first and keeps the index within the line.
  if (line.size() <= name.size() || line.compare(0, name.size(), name) != 0 || line[name.size()] != ':') return {};
  std::string_view rest = std::string_view(line).substr(name.size() + 1);
  const bool base64 = rest.starts_with(":");
  if (base64) rest.remove_prefix(1);
  while (rest.starts_with(" ")) rest.remove_prefix(1);
  return base64 ? DecodeBase64(rest) : std::string(rest);
}

}  // namespace

bool ADPerson::Has(std::string_view trait) const {
  return std::find(traits.begin(), traits.end(), trait) != traits.end();
}

std::string ADDomain::ReaderPassword() const { return FirstLine(reader_password_file); }
std::string ADDomain::AdminPassword() const { return FirstLine(admin_password_file); }
std::string ADDomain::UserPassword() const { return FirstLine(user_password_file); }

std::vector<const ADPerson*> ADDomain::PersonsWith(std::string_view trait) const {
  std::vector<const ADPerson*> out;
  for (const ADPerson& p : persons) {
    if (p.Has(trait)) out.push_back(&p);
  }
  return out;
}

const ADPerson* ADDomain::FindPerson(std::string_view dn) const {
  auto same = [](std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
  };
  for (const ADPerson& p : persons) {
    if (same(p.dn, dn)) return &p;
  }
  return nullptr;
}

std::string ADDomain::LogTail(int lines) const { return LastLines(log_file, lines); }

const ADDomainState& GetADDomain() {
  // Load runs at the first call only; a controller that stops later is not noticed here.
  static const ADDomainState state = Load();
  return state;
}

void ADDomainTest::SetUp() {
  const ADDomainState& state = GetADDomain();
  // GoogleTest does not run the test body after a skip or a fatal failure in SetUp, which is what
  // lets ad() dereference the pointer without a check.
  if (state.domain) return;
  if (state.skip) GTEST_SKIP() << state.reason;
  FAIL() << state.reason;
}

LdapsearchResult LdapsearchPaged(const ADDomain& ad, const std::string& base_dn, const std::string& filter,
                                 int page_size) {
  ProcessOptions options;
  options.timeout = kLdapsearchLimit;
  options.env = {{"LDAPTLS_CACERT", ad.ca_file}, {"LDAPTLS_REQCERT", "demand"}};
  // ldif-wrap=no keeps each value on one line, which the line-by-line parsing below relies on.
  // Only objectGUID is requested, as the DN comes with every entry anyway.
  ProcessResult r = RunProcess(
      kLdapsearch,
      {"-x", "-H", fmt::format("ldaps://{}:{}", ad.host, ad.ldaps_port), "-D", ad.reader_dn, "-y",
       ad.reader_password_file, "-b", base_dn, "-o", "ldif-wrap=no", "-o", "nettimeout=30", "-E",
       fmt::format("pr={}/noprompt", page_size), filter, "objectGUID"},
      options);
  LdapsearchResult result;
  // The output is parsed even after an error, so callers have to look at error before they take
  // the entries as complete.
  if (r.exit_code != 0) result.error = fmt::format("ldapsearch ended with {}: {}", r.exit_code, r.err);
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    // A dn line opens an entry, and an objectGUID line belongs to the entry opened last. A value
    // that cannot be formatted as a GUID leaves the field empty.
    if (auto dn = LdifValue(line, "dn")) {
      result.entries.push_back({*dn, ""});
    } else if (auto guid = LdifValue(line, "objectGUID"); guid && !result.entries.empty()) {
      result.entries.back().object_guid = util::FormatObjectGUID(*guid).value_or("");
    } else if (auto ref = LdifValue(line, "ref")) {
      result.references.push_back(*ref);
    } else if (line == "# search result") {
      ++result.pages;
    }
  }
  return result;
}

}  // namespace krel::testing
