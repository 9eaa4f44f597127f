#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "config/records.h"
#include "support/temp_dir.h"

namespace krel::testing {

// A real OpenLDAP server for one test: its own directory with a generated
// configuration, an mdb database for dc=pelloran,dc=local, a throw-away CA
// and server certificate, and two free loopback ports (ldap:// and ldaps://,
// StartTLS on the first). Entries are bulk-loaded with slapadd before the
// server starts. The server is stopped and reaped when the object goes.
//
// The directory also knows a small schema of Active Directory style
// attributes (sAMAccountName, userPrincipalName, userAccountControl, with
// displayName from inetOrgPerson, and the binary objectGUID, objectSid and
// mS-DS-ConsistencyGuid, given in LDIF as "name:: <base64>") through the
// auxiliary class krelTestADAccount, so that tests can use realistic
// mappings.
class SlapdFixture {
 public:
  static constexpr const char* kHost = "127.0.0.1";
  static constexpr const char* kBaseDN = "dc=pelloran,dc=local";
  static constexpr const char* kUsersDN = "ou=users,dc=pelloran,dc=local";
  static constexpr const char* kRootDN = "cn=admin,dc=pelloran,dc=local";
  static constexpr const char* kRootPassword = "fixture-root-secret";
  // A plain account with a password, for binds as someone other than the root.
  static constexpr const char* kReaderDN = "cn=reader,dc=pelloran,dc=local";
  static constexpr const char* kReaderPassword = "fixture-reader-secret";
  // Objects the database holds before any entry is added: the base, ou=users
  // and the reader.
  static constexpr int kBaseObjects = 3;

  SlapdFixture();
  ~SlapdFixture();
  SlapdFixture(const SlapdFixture&) = delete;
  SlapdFixture& operator=(const SlapdFixture&) = delete;

  // Before Start: entries to load, as LDIF (records separated by blank lines).
  void AddLDIF(const std::string& ldif);
  // Before Start: users uid=user<n>,<parent> for n = first .. first+count-1,
  // inetOrgPerson with the AD style attributes.
  void AddUsers(int first, int count, const std::string& parent = kUsersDN);
  // Before Start: accept a simple bind with a DN and no password
  // (slapd refuses it by default).
  void AllowUnauthenticatedBind() { allow_unauthenticated_bind_ = true; }
  // Before Start: an access rule that lets the reader account see ou=users
  // itself but none of the entries below it, as a narrowed read right does:
  // its searches there succeed with no entries.
  void HideUsersFromReader() { hide_users_from_reader_ = true; }
  // Before Start: the reader account may ask for pages of at most `entries`
  // (slapd's "limits ... size.pr="); the root DN has no limits.
  void LimitReaderPages(int entries) { reader_page_limit_ = entries; }
  // After Start: deletes uid=user<n> under ou=users for n = first ..
  // first+count-1, bound as the root DN; empty on success, otherwise what
  // went wrong.
  std::string DeleteUsers(int first, int count) const;
  // After Start: adds the users AddUsers would make under ou=users.
  std::string AddUsersNow(int first, int count) const;
  // After Start: replaces every value of `attribute` of uid=user<n> under
  // ou=users with `value`.
  std::string ReplaceValue(int user, const std::string& attribute, const std::string& value) const;

  // Makes the certificates and the configuration, loads the entries and
  // starts the server; empty on success, otherwise what went wrong.
  std::string Start();
  // Before Start: the server logs every connection it accepts and every
  // operation ("conn=1000 fd=12 ACCEPT from IP=127.0.0.1:..."), so that a
  // test can tell whether a client came.
  void LogConnections() { log_connections_ = true; }
  // Before Start: plain LDAP is served on [::1] as well, on the same port.
  void AlsoListenOnIPv6() { listen_ipv6_ = true; }

  // Stops the server (also done by the destructor).
  void Stop();
  // Ends the server at once with SIGKILL, as a crash would: no connection is
  // closed in an orderly way.
  void Kill();

  std::uint16_t Port() const { return port_; }
  std::uint16_t LDAPSPort() const { return ldaps_port_; }
  std::string URL() const;       // ldap://127.0.0.1:<Port>
  std::string LDAPSURL() const;  // ldaps://127.0.0.1:<LDAPSPort>
  std::string CAFile() const { return dir_.File("ca.crt"); }
  // A second CA that signed nothing the server presents.
  std::string OtherCAFile() const { return dir_.File("other-ca.crt"); }
  const std::filesystem::path& Dir() const { return dir_.Dir(); }
  // What slapd wrote to its standard output and error so far.
  std::string ServerLog() const;

  // Trusts the fixture's CA for this process the standard way (SSL_CERT_FILE).
  void TrustCA() const;

  // Plain ldap:// credentials bound as the root DN, base DN the suffix.
  config::LDAPCredentials Credentials() const;

 private:
  // The entries of AddUsers as LDIF.
  static std::string UsersLDIF(int first, int count, const std::string& parent);
  // Applies LDIF changes (with `add`, records without a changetype are
  // additions) bound as the root DN; empty on success.
  std::string ApplyLDIF(const std::string& ldif, bool add) const;
  std::string makeCertificates();
  std::string writeSlapdConf();
  std::string launch();

  TempDir dir_;
  std::string ldif_;
  bool allow_unauthenticated_bind_ = false;
  bool hide_users_from_reader_ = false;
  int reader_page_limit_ = 0;  // 0: none
  bool log_connections_ = false;
  bool listen_ipv6_ = false;
  std::uint16_t port_ = 0;
  std::uint16_t ldaps_port_ = 0;
  pid_t pid_ = -1;
};

// Points SSL_CERT_FILE at `path` for the life of the object, then restores it.
class ScopedCertFile {
 public:
  explicit ScopedCertFile(const std::string& path);
  ~ScopedCertFile();
  ScopedCertFile(const ScopedCertFile&) = delete;
  ScopedCertFile& operator=(const ScopedCertFile&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

}  // namespace krel::testing
