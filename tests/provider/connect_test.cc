#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ldap.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "provider/ldap.h"
#include "support/log_capture.h"
#include "support/fake_integration_api.h"
#include "support/slapd_fixture.h"
#include "support/test_certificates.h"

namespace krel::provider {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::SlapdFixture;

// An anonymous subtree search of the base, to prove a connection works (and,
// with the reader's ACLs, that a bind took effect).
base::Result<SearchPage> searchBase(const base::ContextPtr& ctx, Connection& conn,
                                    const std::string& filter) {
  SearchRequest req;
  req.base_dn = SlapdFixture::kBaseDN;
  req.scope = LDAP_SCOPE_SUBTREE;
  req.filter = filter;
  return conn.Search(ctx, req);
}

struct ConnectCase {
  std::string name;
  std::function<void(const SlapdFixture&, config::LDAPCredentials&)> set;
  std::string trusted;      // "ca", "other" or "" (system roots)
  std::string failed_step;  // empty when the connection must work
  std::string error_part;   // part of the error text when it fails
};

TEST(LDAPProviderConnect, BindModesAndTransportSecurity) {
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");

  auto ldaps = [](const SlapdFixture& s, config::LDAPCredentials& c) {
    c.ldaps = true;
    c.port = s.LDAPSPort();
  };
  const std::vector<ConnectCase> cases = {
      {"root bind over plain ldap", [](auto&, auto&) {}, "", "", ""},
      {"reader bind",
       [](auto&, auto& c) {
         c.user_dn = SlapdFixture::kReaderDN;
         c.password = SlapdFixture::kReaderPassword;
       },
       "", "", ""},
      {"anonymous: no user DN, no bind",
       [](auto&, auto& c) {
         c.user_dn = "";
         c.password = "ignored";
       },
       "", "", ""},
      {"wrong password", [](auto&, auto& c) { c.password = "not-the-password"; }, "", "Bind",
       "Invalid credentials"},
      {"unauthenticated bind refused by a default server",
       [](auto&, auto& c) { c.unauthenticated_bind = true; }, "", "UnauthenticatedBind",
       "LDAP Result Code 53"},
      {"ldaps with the trusted CA", ldaps, "ca", "", ""},
      {"ldaps with an untrusted CA fails at dial", ldaps, "other", "DialURL", "LDAP Result Code -1"},
      {"StartTLS with the trusted CA", [](auto&, auto& c) { c.switch_to_tls = true; }, "ca", "", ""},
      {"StartTLS with an untrusted CA", [](auto&, auto& c) { c.switch_to_tls = true; }, "other", "StartTLS",
       "LDAP Result Code -11"},
      {"StartTLS skipping verification accepts the untrusted certificate",
       [](auto&, auto& c) {
         c.switch_to_tls = true;
         c.switch_to_tls_skip_verify = true;
       },
       "other", "", ""},
      {"ldaps and StartTLS together",
       [&](auto& s, auto& c) {
         ldaps(s, c);
         c.switch_to_tls = true;
       },
       "ca", "StartTLS", "already encrypted"},
  };

  for (const ConnectCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::LogCapture logs;
    std::string ca = tc.trusted == "ca" ? slapd.CAFile() : tc.trusted == "other" ? slapd.OtherCAFile() : "";
    std::optional<testing::ScopedCertFile> trust;
    if (!ca.empty()) trust.emplace(ca);

    config::LDAPCredentials creds = slapd.Credentials();
    tc.set(slapd, creds);
    LDAPProvider reader(creds);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto conn = reader.Conn(ctx);

    if (tc.failed_step.empty()) {
      ASSERT_TRUE(conn.has_value()) << conn.error().Message();
      auto page = searchBase(ctx, **conn, "(objectClass=organizationalUnit)");
      ASSERT_TRUE(page.has_value()) << page.error().Message();
      EXPECT_EQ(page->entries.size(), 1u);
    } else {
      ASSERT_FALSE(conn.has_value());
      EXPECT_THAT(conn.error().Message(), HasSubstr(tc.error_part));
      EXPECT_THAT(logs.Text(),
                  HasSubstr("LDAPProvider.connect." + tc.failed_step + ": " + conn.error().Message()));
    }
    EXPECT_THAT(logs.Text(), Not(HasSubstr(creds.password.empty() ? "\x01" : creds.password)));
    cancel();
  }
}

// A refused certificate says why: the TLS layer's reason takes the place of
// libldap's "(unknown error code)".
TEST(LDAPProviderConnect, RefusedCertificatesSayWhy) {
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  // A TLS server whose certificate, from a trusted CA, names another host:
  // the handshake fails before a byte of LDAP, so an HTTPS server will do.
  testing::TestCertificates elsewhere("elsewhere", "DNS:elsewhere.test");
  testing::FakeIntegrationAPI wrong_name(elsewhere);

  struct Case {
    std::string name;
    std::function<void(config::LDAPCredentials&)> set;
    std::string trusted_ca;
    std::string reason;
  };
  const Case cases[] = {
      {"ldaps, untrusted CA",
       [&](auto& c) {
         c.ldaps = true;
         c.port = slapd.LDAPSPort();
       },
       slapd.OtherCAFile(), "LDAP Result Code -11 \"Connect error\": TLS: peer cert untrusted or revoked"},
      {"StartTLS, untrusted CA", [](auto& c) { c.switch_to_tls = true; }, slapd.OtherCAFile(),
       "LDAP Result Code -11 \"Connect error\": TLS: peer cert untrusted or revoked"},
      {"ldaps, certificate for another name",
       [&](auto& c) {
         c.ldaps = true;
         c.host = "127.0.0.1";
         c.port = wrong_name.Port();
       },
       elsewhere.ca_file(),
       "LDAP Result Code -11 \"Connect error\": TLS: hostname (127.0.0.1) does not match common name in certificate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScopedCertFile trust(c.trusted_ca);
    config::LDAPCredentials creds = slapd.Credentials();
    c.set(creds);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto conn = LDAPProvider(creds).Conn(ctx);
    ASSERT_FALSE(conn.has_value());
    EXPECT_THAT(conn.error().Message(), HasSubstr(c.reason));
    EXPECT_THAT(conn.error().Message(), Not(HasSubstr("unknown error code")));
  }
}

// ldap.ca_file names the CAs trusted for the directory, in place of the
// system's roots (and of SSL_CERT_FILE), on ldaps and StartTLS alike.
TEST(LDAPProviderConnect, CAFileReplacesTheTrustedRoots) {
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  testing::ScopedCertFile elsewhere(slapd.OtherCAFile());
  for (bool ldaps : {true, false}) {
    SCOPED_TRACE(ldaps ? "ldaps" : "StartTLS");
    config::LDAPCredentials creds = slapd.Credentials();
    creds.ldaps = ldaps;
    creds.switch_to_tls = !ldaps;
    if (ldaps) creds.port = slapd.LDAPSPort();
    creds.ca_file = slapd.CAFile();
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto conn = LDAPProvider(creds).Conn(ctx);
    ASSERT_TRUE(conn.has_value()) << conn.error().Message();
    creds.ca_file = slapd.OtherCAFile();
    auto refused = LDAPProvider(creds).Conn(ctx);
    ASSERT_FALSE(refused.has_value());
    EXPECT_THAT(refused.error().Message(), HasSubstr("its issuer is not a trusted CA"));
  }
}

// A refused certificate is explained: what is wrong with it, its subject and
// dates, and what to change: the key that sets the trusted CA, or, for a
// certificate made out for other names, the host the connector asks for,
// with the names it carries; the TLS layer's own words follow.
TEST(LDAPProviderConnect, CertificateRefusalsNameTheProblem) {
  using Validity = testing::TestCertificates::Validity;
  struct Case {
    std::string name;
    std::function<std::unique_ptr<testing::TestCertificates>()> make;
    bool trust_own_ca;  // false: another CA is trusted
    std::string want;
    std::string change = "`ldap.ca_file` names the CA to trust for it";
  };
  const Case cases[] = {
      {"expired", [] { return std::make_unique<testing::TestCertificates>("expired", Validity::kExpired); }, true,
       "it has expired (subject CN=expired server, valid from 2020-01-01 00:00:00 UTC to 2020-01-02 00:00:00 "
       "UTC)"},
      {"not yet valid", [] { return std::make_unique<testing::TestCertificates>("early", Validity::kNotYetValid); },
       true, "it is not valid yet (subject CN=early server, valid from 2099-01-01 00:00:00 UTC"},
      {"self-signed", [] { return std::make_unique<testing::TestCertificates>("self", Validity::kNow, true); },
       true, "it is self-signed and not trusted (subject CN=self server"},
      {"unknown issuer", [] { return std::make_unique<testing::TestCertificates>("stranger"); }, false,
       "its issuer is not a trusted CA (subject CN=stranger server"},
      {"another name",
       [] { return std::make_unique<testing::TestCertificates>("named", "DNS:elsewhere.test"); }, true,
       "it is made out for another name than 127.0.0.1 (subject CN=named server",
       "set `ldap.url` (or the server's entry in `ldap.hosts`) to a name the certificate carries (elsewhere.test), "
       "not `ldap.ca_file`"},
      {"other names and addresses",
       [] {
         return std::make_unique<testing::TestCertificates>("dc", "DNS:dc1.corp.test,DNS:dc1,IP:10.0.0.5,IP:fd00::5");
       },
       true, "it is made out for another name than 127.0.0.1 (subject CN=dc server",
       "set `ldap.url` (or the server's entry in `ldap.hosts`) to a name the certificate carries (dc1.corp.test, "
       "dc1, 10.0.0.5, fd00::5), not `ldap.ca_file`"},
  };
  testing::TestCertificates other("other");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto certs = c.make();
    // The handshake fails before a byte of LDAP, so an HTTPS server will do.
    testing::FakeIntegrationAPI server(*certs);
    config::LDAPCredentials creds;
    creds.host = "127.0.0.1";
    creds.port = static_cast<std::uint16_t>(server.Port());
    creds.ldaps = true;
    creds.ca_file = c.trust_own_ca ? certs->ca_file() : other.ca_file();
    testing::LogCapture logs;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto conn = LDAPProvider(creds).Conn(ctx);
    ASSERT_FALSE(conn.has_value());
    const std::string& message = conn.error().Message();
    EXPECT_THAT(message, HasSubstr("ldap: the directory's certificate was refused: " + c.want));
    EXPECT_THAT(message, HasSubstr("; " + c.change + ": LDAP Result Code -11"));
    EXPECT_THAT(logs.Text(), HasSubstr("LDAPProvider.connect.DialURL: " + message));
  }
}

TEST(LDAPProviderConnect, DebugLineNamesURLTLSAndUserButNoPassword) {
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  for (const std::string& user : {std::string(SlapdFixture::kRootDN), std::string()}) {
    testing::LogCapture logs;
    config::LDAPCredentials creds = slapd.Credentials();
    creds.user_dn = user;
    auto [ctx, cancel] = base::WithCancel(base::Background());
    ASSERT_TRUE(LDAPProvider(creds).Conn(ctx).has_value());
    EXPECT_THAT(logs.Text(), HasSubstr("LDAPProvider.connect: url=" + slapd.URL() +
                                       ", switch_to_tls=false, user=[" + user + "]"));
    EXPECT_THAT(logs.Text(), Not(HasSubstr(SlapdFixture::kRootPassword)));
    cancel();
  }
}

// With a server that accepts unauthenticated binds, an empty password must
// still be refused by the client, while the unauthenticated mode goes
// through even though a (wrong) password is configured: it never sends it.
TEST(LDAPProviderConnect, EmptyPasswordIsRefusedByTheClientNotTheServer) {
  SlapdFixture slapd;
  slapd.AllowUnauthenticatedBind();
  ASSERT_EQ(slapd.Start(), "");
  auto [ctx, cancel] = base::WithCancel(base::Background());

  config::LDAPCredentials creds = slapd.Credentials();
  creds.password = "";
  testing::LogCapture logs;
  auto refused = LDAPProvider(creds).Conn(ctx);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(ErrEmptyPassword()));
  EXPECT_THAT(logs.Text(), HasSubstr("LDAPProvider.connect.Bind: empty password not allowed by the client"));

  creds.password = "wrong-and-never-sent";
  creds.unauthenticated_bind = true;
  auto unauthenticated = LDAPProvider(creds).Conn(ctx);
  ASSERT_TRUE(unauthenticated.has_value()) << unauthenticated.error().Message();
  cancel();
}

// libldap lets LDAPTLS_REQCERT (like ldap.conf's TLS_REQCERT) switch
// certificate checks off for the whole process; our connections must not
// follow it. The variable is read when libldap first initialises, so it is
// set before any connection of this test process is made.
TEST(LDAPProviderConnect, HostTLSDefaultsCannotTurnVerificationOff) {
  ::setenv("LDAPTLS_REQCERT", "never", 1);
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  testing::ScopedCertFile trust(slapd.OtherCAFile());
  auto [ctx, cancel] = base::WithCancel(base::Background());

  config::LDAPCredentials creds = slapd.Credentials();
  creds.ldaps = true;
  creds.port = slapd.LDAPSPort();
  EXPECT_FALSE(LDAPProvider(creds).Conn(ctx).has_value());

  creds = slapd.Credentials();
  creds.switch_to_tls = true;
  EXPECT_FALSE(LDAPProvider(creds).Conn(ctx).has_value());
  cancel();
}

TEST(LDAPProviderConnect, DialFailureIsReported) {
  testing::LogCapture logs;
  config::LDAPCredentials creds;
  creds.host = "127.0.0.1";
  creds.port = 1;  // nothing listens there
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto conn = LDAPProvider(creds).Conn(ctx);
  ASSERT_FALSE(conn.has_value());
  EXPECT_THAT(logs.Text(), HasSubstr("LDAPProvider.connect.DialURL: " + conn.error().Message()));
  cancel();
}

// The connection belongs to its context: once that ends, no call can use
// it, whatever context the call brings.
TEST(LDAPProviderConnect, ConnectionIsClosedAfterItsContextEnds) {
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  auto [ctx, cancel] = base::WithCancel(base::Background());
  auto conn = LDAPProvider(slapd.Credentials()).Conn(ctx);
  ASSERT_TRUE(conn.has_value()) << conn.error().Message();
  ASSERT_TRUE(searchBase(ctx, **conn, "(objectClass=*)").has_value());

  cancel();
  EXPECT_TRUE((*conn)->Closing());
  auto [fresh, cancel_fresh] = base::WithCancel(base::Background());
  auto after = searchBase(fresh, **conn, "(objectClass=*)");
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().Is(ErrConnectionClosed()));
  cancel_fresh();
}

}  // namespace
}  // namespace krel::provider
