/*
 * Connects tests to a 389 Directory Server that a script started beforehand. The script's state
 * file and JSON manifest are read once into a static state, which holds either the instance or the
 * reason there is none, and the test base class turns that reason into a skip or a failure. The
 * remaining functions work on the loaded instance: they restart it, change its entries with
 * ldapmodify, or write a connector configuration from the documented example with the instance's
 * values put in.
 */
#include "support/ds389_instance.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/documented_example.h"
#include "support/file_facts.h"
#include "support/fixture_state.h"
#include "support/test_keys.h"

namespace krel::testing {

// The manifest's keys are the member names.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(DS389Person, dn, uid, mail, mails, given_name, sn, title, ns_account_lock,
                                   entry_uuid, ns_unique_id, status, traits)

namespace {

namespace fs = std::filesystem;

// Bounds each run of the restart script and of ldapmodify, so a hanging tool cannot hold up the
// tests for good.
constexpr std::chrono::seconds kToolLimit{120};

std::string DS389FixtureDir() {
  // The environment variable wins over the directory compiled in; set but empty, it counts as
  // unset.
  if (const char* dir = std::getenv("KREL_DS389_DIR"); dir && *dir) return dir;
  return KREL_DS389_DIR;
}

std::string DS389Script() { return KREL_SOURCE_DIR "/scripts/lib/ds389.sh"; }

DS389Instance InstanceFrom(const nlohmann::json& j, const fs::path& dir) {
  // File names in the manifest are taken relative to the manifest's own directory; an absolute one
  // stays as it is. A missing key or a wrong type throws here, and LoadDS389 turns that into a
  // failure reason.
  auto path = [&](const nlohmann::json& v) { return (dir / v.get<std::string>()).string(); };
  DS389Instance d;
  d.host = j.at("host");
  d.address = j.at("address");
  d.ldap_port = j.at("ldap_port");
  d.ldaps_port = j.at("ldaps_port");
  d.base_dn = j.at("base_dn");
  d.users_dn = j.at("users_dn");
  d.mail_domain = j.at("mail_domain");
  d.person_filter = j.at("person_filter");
  d.ca_file = path(j.at("ca_file"));
  d.reader_dn = j.at("reader").at("dn");
  d.reader_password_file = path(j.at("reader").at("password_file"));
  d.sync_dn = j.at("sync").at("dn");
  d.sync_password_file = path(j.at("sync").at("password_file"));
  d.sysaccounts_dn = j.at("sysaccounts_dn");
  d.admin_dn = j.at("admin").at("dn");
  d.admin_password_file = path(j.at("admin").at("password_file"));
  d.user_password_file = path(j.at("user_password_file"));
  d.persons = j.at("persons").get<std::vector<DS389Person>>();
  return d;
}

DS389State LoadDS389() {
  const std::string dir = DS389FixtureDir();
  const std::string start = fmt::format("bash {} start {}", DS389Script(), dir);
  // Without a state file the fixture was never started, which skips the tests instead of failing
  // them.
  if (!fs::exists(dir + "/state")) {
    return {nullptr, fmt::format("the 389-ds fixture has not run for {} (ctest runs it as DS389.Start; by hand: {})",
                                 dir, start),
            true};
  }
  auto state = ReadFixtureState(dir + "/state");
  const std::string& kind = state["state"];
  if (kind == "skipped") return {nullptr, state["reason"], true};
  if (kind == "stopped") return {nullptr, "the 389-ds instance was stopped; start it with " + start, true};
  // A state other than these three is a fault: `skip` keeps its default of false, so the tests
  // fail with this reason.
  if (kind != "running") return {nullptr, fmt::format("the 389-ds fixture is in state '{}': {}", kind, state["reason"])};
  // The state file can outlive the server, so "running" is believed only if the recorded process
  // still exists.
  if (!ProcessRunning(state["pid"])) {
    return {nullptr, fmt::format("ns-slapd (pid {}) is no longer running; its log {} ends with:\n{}", state["pid"],
                                 state["log"], LastLines(state["log"], 30))};
  }
  try {
    auto instance = std::make_unique<DS389Instance>(
        InstanceFrom(nlohmann::json::parse(FileContent(state["manifest"])), fs::path(state["manifest"]).parent_path()));
    instance->log_file = state["log"];
    instance->fixture_dir = dir;
    // The state takes over the raw pointer and nothing deletes it, so references handed out by
    // ds() stay valid until the process ends.
    return {instance.release(), "", false};
  } catch (const std::exception& e) {
    return {nullptr, fmt::format("the 389-ds manifest {} cannot be read: {}", state["manifest"], e.what())};
  }
}


}  // namespace

bool DS389Person::Has(std::string_view trait) const {
  return std::find(traits.begin(), traits.end(), trait) != traits.end();
}

std::string DS389Instance::AdminPassword() const { return FirstLine(admin_password_file); }
std::string DS389Instance::ReaderPassword() const { return FirstLine(reader_password_file); }
std::string DS389Instance::SyncPassword() const { return FirstLine(sync_password_file); }

// The pointers refer into `persons` and hold only while that vector is unchanged.
std::vector<const DS389Person*> DS389Instance::PersonsWith(std::string_view trait) const {
  std::vector<const DS389Person*> out;
  for (const DS389Person& p : persons) {
    if (p.Has(trait)) out.push_back(&p);
  }
  return out;
}

std::string DS389Instance::LogTail(int lines) const { return LastLines(log_file, lines); }

const DS389State& GetDS389() {
  // The first call loads the state and later calls return the same result, even if the server has
  // stopped or restarted in between. RestartDS389 keeps the ports, so the loaded values still fit
  // after it.
  static const DS389State state = LoadDS389();
  return state;
}

// Both macros return from SetUp and keep the test body from running, which is what lets ds()
// dereference the instance without a check.
void DS389Test::SetUp() {
  const DS389State& state = GetDS389();
  if (state.instance) return;
  if (state.skip) GTEST_SKIP() << state.reason;
  FAIL() << state.reason;
}

std::string RestartDS389(const DS389Instance& ds) {
  ProcessOptions options;
  options.timeout = kToolLimit;
  ProcessResult r = RunProcess("/bin/bash", {DS389Script(), "restart", ds.fixture_dir}, options);
  return r.exit_code == 0 ? "" : fmt::format("ds389.sh restart ended with {}: {}{}", r.exit_code, r.out, r.err);
}

ProcessResult ModifyDS389(const DS389Instance& ds, const TempDir& dir, const std::string& ldif) {
  ProcessOptions options;
  options.timeout = kToolLimit;
  const std::string file = dir.Write("change.ldif", ldif);
  // The password is passed as a file with -y, which keeps it off the command line. The caller
  // judges the exit code, so a test can also expect a change to be refused.
  return RunProcess("/usr/bin/ldapmodify",
                    {"-x", "-H", fmt::format("ldap://{}:{}", ds.address, ds.ldap_port), "-D", ds.admin_dn, "-y",
                     ds.admin_password_file, "-o", "nettimeout=30", "-f", file},
                    options);
}

std::string WriteDS389Config(const DS389Instance& ds, DS389Connection connection, const TempDir& dir,
                             const std::string& user_id, const std::string& more_yaml) {
  // The order matters: "ds1.corp.example" contains "corp.example", so the host has to be replaced
  // before the mail domain. The other way round, the host would already read "ds1." plus the
  // test's domain and no longer be found.
  std::string yaml = DocumentedExample("docs/other-ldap-servers.md", "ds389-example",
                                       {
                                           {"ds1.corp.example", ds.host},
                                           {"/etc/krel/corp-ca.pem", ds.ca_file},
                                           {"/etc/krel/ldap-password", ds.sync_password_file},
                                           {"dc=corp,dc=example", ds.base_dn},
                                           {"corp.example", ds.mail_domain},
                                       });
  if (yaml.empty()) return "";
  // The base DN has been replaced by now, so the documented account must equal the sync account
  // exactly. The quotes in the search make it match the whole value, not a part of a longer DN.
  if (yaml.find('"' + ds.sync_dn + '"') == std::string::npos) {
    ADD_FAILURE() << "the 389-ds example binds as another account than " << ds.sync_dn << ":\n" << yaml;
  }
  // The space after entryUUID belongs to the pattern, so the line must have something following
  // the value, and a longer attribute name does not match. Anything but exactly one match adds a
  // failure, yet the file is still written.
  if (!user_id.empty() && ReplaceAll(yaml, "user_id: entryUUID ", "user_id: " + user_id + " ") != 1) {
    ADD_FAILURE() << "the 389-ds example has no line user_id: entryUUID:\n" << yaml;
  }
  const std::string port = connection == DS389Connection::kLdaps ? std::to_string(ds.ldaps_port)
                                                                  : std::to_string(ds.ldap_port);
  // The example is written for LDAPS on port 636, so kLdaps changes only the number. StartTLS and
  // plain both use the plain port and differ in the line that replaces "ldaps: true".
  if (ReplaceAll(yaml, "port: 636", "port: " + port) != 1) ADD_FAILURE() << "the 389-ds example sets no port 636";
  if (connection == DS389Connection::kStartTLS) ReplaceAll(yaml, "ldaps: true", "switch_to_tls: true");
  if (connection == DS389Connection::kPlain) ReplaceAll(yaml, "ldaps: true", "ldaps: false");
  const std::string key_file = dir.Write("ds389.krel.pem", PublicKeyPEM(SharedRSAKey()));
  // The leading newline ends the example's last line, so that krel starts as a top-level key.
  yaml += fmt::format("\nkrel:\n  public_key_file: {}\n", key_file) + more_yaml;
  return dir.Write("ds389-connector.yml", yaml);
}


}  // namespace krel::testing
