#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace krel::testing {

// One user of the 389 Directory Server instance (an inetOrgPerson under
// cn=users,cn=accounts), with the ids the server gave it and the status the
// documented nsAccountLock rule must give it: "blocked" when nsAccountLock
// is "true" in any case, otherwise "active".
struct DS389Person {
  std::string dn;  // as the server writes it (a comma in a value as \2C)
  std::string uid;
  std::string mail;                // the first of `mails`; empty when there is none
  std::vector<std::string> mails;  // in the order the server holds them
  std::string given_name;
  std::string sn;
  std::string title;
  std::string ns_account_lock;  // as stored: TRUE, True, true, false, ...; empty when absent
  std::string entry_uuid;       // RFC 4530, from the fix-up task
  std::string ns_unique_id;     // 389-ds's own, from the import
  std::string status;
  // "locked", "unlocked_value", "no_mail", "two_mail", "non_ascii",
  // "non_ascii_rdn", "comma_in_rdn".
  std::vector<std::string> traits;

  bool Has(std::string_view trait) const;
};

// The instance scripts/lib/ds389.sh started for this build tree (the ctest
// test DS389.Start) on two free loopback ports, as its state file and
// manifest describe it.
struct DS389Instance {
  std::string host;     // "localhost", a name in the server's certificate
  std::string address;  // 127.0.0.1
  std::uint16_t ldap_port = 0;  // plain, and StartTLS
  std::uint16_t ldaps_port = 0;
  std::string base_dn;         // dc=pelloran,dc=test
  std::string users_dn;        // cn=users,cn=accounts,dc=pelloran,dc=test
  std::string mail_domain;     // pelloran.test
  std::string person_filter;   // (objectClass=inetOrgPerson)
  std::string ca_file;         // the instance's CA
  // Service accounts under sysaccounts_dn, which may read the users: the
  // reader with the server's default limits, the sync account with its
  // look-through limits raised.
  std::string reader_dn;
  std::string reader_password_file;
  std::string sync_dn;
  std::string sync_password_file;
  std::string sysaccounts_dn;
  std::string admin_dn;  // cn=Directory Manager
  std::string admin_password_file;
  std::string user_password_file;  // every user's password
  std::vector<DS389Person> persons;
  std::string log_file;  // the server's access log: every operation and its result
  std::string fixture_dir;

  std::string AdminPassword() const;
  std::string ReaderPassword() const;
  std::string SyncPassword() const;
  std::vector<const DS389Person*> PersonsWith(std::string_view trait) const;
  std::string LogTail(int lines = 30) const;
};

// The instance, read once per process. Not available: `reason` says why and
// `skip` whether that is the machine's limit (not root, no 389-ds: the test
// is skipped) or a fault (the server should run but does not: the test fails).
struct DS389State {
  const DS389Instance* instance = nullptr;
  std::string reason;
  bool skip = false;
};
const DS389State& GetDS389();

class DS389Test : public ::testing::Test {
 protected:
  void SetUp() override;
  const DS389Instance& ds() const { return *GetDS389().instance; }
};

// Stops the instance and starts it again on the same ports (ds389.sh
// restart); the script's output when that failed, else "".
std::string RestartDS389(const DS389Instance& ds);

// Applies `ldif` (ldapmodify's input: changetype lines included) as the
// Directory Manager over plain LDAP; the tool's result.
ProcessResult ModifyDS389(const DS389Instance& ds, const TempDir& dir, const std::string& ldif);

// How the connector reaches the instance.
enum class DS389Connection { kLdaps, kStartTLS, kPlain };

// The configuration for 389 Directory Server of docs/other-ldap-servers.md
// (the block between its "ds389-example" markers), word for word but for the
// names (host, port, CA file, service account, password file, base DN, mail
// domain) and `user_id`, which replaces the example's when not empty. The
// shared test key is added, then `more_yaml` (top-level keys). Written to
// `dir`; returns the file's path, or adds a failure and returns "".
std::string WriteDS389Config(const DS389Instance& ds, DS389Connection connection, const TempDir& dir,
                             const std::string& user_id = "", const std::string& more_yaml = "");

}  // namespace krel::testing
