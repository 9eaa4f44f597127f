#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krel::testing {

// One person user of the test domain: objectCategory person and objectClass
// user, as the domain controller holds it, with the status the connector's
// Active Directory rules must give it: "blocked" when userAccountControl has
// the disabled bit (2) or accountExpires is a time in the past (0 and
// 9223372036854775807 mean never), otherwise "active".
struct ADPerson {
  std::string dn;  // as the DC writes it (UTF-8, "\," and "\+" escaped)
  std::string sam_account_name;
  std::string mail;
  std::string given_name;  // empty when the account has none
  std::string sn;
  std::string title;
  std::int64_t user_account_control = 0;
  std::int64_t account_expires = 0;
  std::string status;
  bool builtin = false;  // Administrator, Guest, krbtgt: made by the provisioning
  // What sets the account apart: "disabled", "expired", "locked",
  // "must_change_password", "no_password", "non_ascii", "comma_in_cn",
  // "plus_in_cn", "inet_org_person", "builtin".
  std::vector<std::string> traits;

  bool Has(std::string_view trait) const;
};

// An object the person filter must not match: "group", "computer" (whose
// objectClass includes user) or "contact" (whose objectCategory is person).
struct ADOtherObject {
  std::string dn;
  std::string kind;
};

// The Kerberos side of the test domain: a service account (a computer
// account, so no person user more) whose keys are in a keytab, and a
// krb5.conf (for KRB5_CONFIG) that names the DC's KDC.
struct ADKerberos {
  std::string principal;     // krelsync$@PELLORAN.TEST
  std::string keytab;        // mode 0600
  std::string krb5_conf;
  // The DC's own name (dc1.pelloran.test), which its ldap/ service
  // principal and its certificate carry; no resolver of the machine knows
  // it, so a test serves it from a DNS server of its own.
  std::string service_host;
};

// The Samba AD DC that scripts/lib/samba-ad-dc.sh started for this build tree
// (the ctest test AdDc.Start), as its state file and manifest describe it.
// Its ports are Samba's fixed ones; the tests that use it run one at a time.
struct ADDomain {
  std::string host;      // "localhost", a name in the DC's certificate
  std::string address;   // 127.0.0.1
  std::uint16_t ldap_port = 389;  // plain, and StartTLS
  std::uint16_t ldaps_port = 636;
  std::uint16_t kdc_port = 88;
  // The DC's own DNS server on `address`, on a port chosen at its start: it
  // holds the zone `dns_domain` with the SRV records of the domain's
  // controllers, which name `dc_fqdn` (in the DC's certificate too), and
  // forwards nothing.
  std::uint16_t dns_port = 0;
  std::string dns_domain;  // pelloran.test
  std::string dc_fqdn;     // dc1.pelloran.test, at 127.0.0.1 and ::1
  std::string realm;           // PELLORAN.TEST
  std::string base_dn;         // DC=pelloran,DC=test
  std::string mail_domain;     // pelloran.test: every person's mail is in it
  std::string person_filter;   // (&(objectCategory=person)(objectClass=user))
  std::string ca_file;         // the fixture's CA, which signed the DC's certificate
  // A plain user (not an administrator) for reading; its password file has
  // no line feed.
  std::string reader_dn;
  std::string reader_password_file;
  std::string admin_dn;
  std::string admin_password_file;
  // The password of every loaded account that has one (for bind tests).
  std::string user_password_file;
  ADKerberos kerberos;
  std::vector<ADPerson> persons;  // every person user, built-in ones included
  std::vector<ADOtherObject> others;
  std::string log_file;  // what the DC writes

  std::string ReaderPassword() const;
  std::string AdminPassword() const;
  std::string UserPassword() const;
  // The persons with `trait`, in manifest order.
  std::vector<const ADPerson*> PersonsWith(std::string_view trait) const;
  const ADPerson* FindPerson(std::string_view dn) const;  // DN compared without case
  // The last lines the DC logged, for failure messages.
  std::string LogTail(int lines = 30) const;
};

// The domain, read once per process. Not available: `reason` says why and
// `skip` whether that is the machine's limit (not root, no Samba: the test is
// skipped) or a fault (the DC should run but does not: the test fails).
struct ADDomainState {
  const ADDomain* domain = nullptr;
  std::string reason;
  bool skip = false;
};
const ADDomainState& GetADDomain();

// Base for tests over the domain: SetUp skips or fails as GetADDomain says.
class ADDomainTest : public ::testing::Test {
 protected:
  void SetUp() override;
  const ADDomain& ad() const { return *GetADDomain().domain; }
};

// What an independent `ldapsearch -E pr=<page_size>/noprompt` over ldaps,
// bound as the reader, returned.
struct LdapsearchEntry {
  std::string dn;
  // AD's text form (xxxxxxxx-xxxx-..., the first three groups little-endian,
  // lower case); empty when the value is not 16 bytes.
  std::string object_guid;
};
struct LdapsearchResult {
  std::vector<LdapsearchEntry> entries;
  std::vector<std::string> references;  // the referral URLs
  int pages = 0;
  std::string error;  // empty when ldapsearch ended with success
};
LdapsearchResult LdapsearchPaged(const ADDomain& ad, const std::string& base_dn, const std::string& filter,
                                 int page_size = 100);

}  // namespace krel::testing
