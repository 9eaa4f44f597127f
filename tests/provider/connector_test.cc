// One candidate server through the connector: how far each way of failing
// gets (connect, TLS, bind), under which step it is logged, and that only a
// try in which every step worked hands over a connection. A real slapd.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "provider/connector.h"
#include "provider/ldap.h"
#include "support/log_capture.h"
#include "support/loopback_port.h"
#include "support/slapd_fixture.h"

namespace krel::provider {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::SlapdFixture;
using Step = ConnectSteps::Step;

// One row of the table: a change to the fixture's working credentials and what Connect must report
// for it.
struct StepsCase {
  std::string name;
  std::function<void(const SlapdFixture&, config::LDAPCredentials&)> set;
  bool bind;             // asked of the connector
  // kDone means that no step failed, and selects the checks for a working connection below.
  Step failed_at;
  bool tls;              // reported as asked for
  // True whenever a bind was asked for and there is a user DN, even if the try ended earlier: the
  // "nothing listens" row expects true although it stops at kConnect.
  bool bound;            // reported as made (or tried)
  // Not a one-to-one match with failed_at: a kTLS failure is logged under DialURL when the
  // handshake is part of an ldaps dial, and under StartTLS when it follows a plain connection.
  std::string log_step;  // where the failure is logged; empty when it worked
  std::string error_part;
};

TEST(ConnectorTest, EachWayOfFailingStopsAtItsStep) {
  // As the program does first thing (base::BlockStopSignals): the unbind
  // that follows a handshake slapd hung up on writes to a closed connection.
  ::signal(SIGPIPE, SIG_IGN);
  SlapdFixture slapd;
  ASSERT_EQ(slapd.Start(), "");
  // Makes the fixture's CA the default trust for the rows that leave ca_file unset; a row that
  // sets ca_file replaces it.
  testing::ScopedCertFile trust(slapd.CAFile());
  // The port has to change together with the flag, because slapd serves ldaps on a port of its
  // own.
  auto ldaps = [](const SlapdFixture& s, config::LDAPCredentials& c) {
    c.ldaps = true;
    c.port = s.LDAPSPort();
  };
  const std::vector<StepsCase> cases = {
      {"nothing listens", [](auto&, auto& c) { c.port = static_cast<std::uint16_t>(testing::FreeLoopbackPort()); },
       true, Step::kConnect, false, true, "DialURL", "Connection refused"},
      {"ldaps to a port that speaks plain LDAP", [](auto& s, auto& c) {
         // The TCP connection succeeds here, and only the handshake fails, so the step is kTLS and
         // not kConnect.
         c.ldaps = true;
         c.port = s.Port();
       }, true,
       Step::kTLS, true, true, "DialURL", "LDAP Result Code -1"},
      {"ldaps, a certificate of an untrusted CA",
       [&](auto& s, auto& c) {
         ldaps(s, c);
         c.ca_file = s.OtherCAFile();
       },
       true, Step::kTLS, true, true, "DialURL", "the directory's certificate was refused"},
      {"StartTLS, a certificate of an untrusted CA",
       [](auto& s, auto& c) {
         c.switch_to_tls = true;
         c.ca_file = s.OtherCAFile();
       },
       true, Step::kTLS, true, true, "StartTLS", "the directory's certificate was refused"},
      {"StartTLS on ldaps",
       [&](auto& s, auto& c) {
         // The ldaps dial works with the trusted CA, so it is the second request for encryption
         // that is refused.
         ldaps(s, c);
         c.switch_to_tls = true;
       },
       true, Step::kTLS, true, true, "StartTLS", "ldap: already encrypted"},
      {"a wrong password", [](auto&, auto& c) { c.password = "wrong"; }, true, Step::kBind, false, true, "Bind",
       "LDAP Result Code 49 \"Invalid credentials\""},
      {"an empty password, refused by the client", [](auto&, auto& c) { c.password = ""; }, true, Step::kBind, false,
       true, "Bind", "empty password not allowed by the client"},
      {"an unauthenticated bind the server refuses", [](auto&, auto& c) { c.unauthenticated_bind = true; }, true,
       Step::kBind, false, true, "UnauthenticatedBind", "LDAP Result Code 53"},
      {"every step, over StartTLS", [](auto&, auto& c) { c.switch_to_tls = true; }, true, Step::kDone, true, true, "",
       ""},
      {"every step, over ldaps", ldaps, true, Step::kDone, true, true, "", ""},
      {"anonymous: nothing to bind", [](auto&, auto& c) { c.user_dn = ""; }, true, Step::kDone, false, false, "", ""},
      {"the bind left out: a wrong password is never sent", [](auto&, auto& c) { c.password = "wrong"; }, false,
       Step::kDone, false, false, "", ""},
  };
  // Each row gets its own log capture and a fresh copy of the credentials, so neither a log line
  // nor a changed setting carries over to the next.
  for (const StepsCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::LogCapture logs;
    config::LDAPCredentials creds = slapd.Credentials();
    tc.set(slapd, creds);
    LDAPProvider provider(creds);
    auto [ctx, cancel] = base::WithCancel(base::Background());
    auto set = provider.Candidates(ctx);
    ASSERT_TRUE(set) << set.error().Message();

    // Index 0 picks the first candidate of the set, and tc.bind decides whether the connector is
    // to bind at all.
    ConnectAttempt attempt = provider.ServerConnector().Connect(ctx, *set, 0, tc.bind);
    EXPECT_EQ(attempt.steps.failed_at, tc.failed_at);
    EXPECT_EQ(attempt.steps.tls, tc.tls);
    EXPECT_EQ(attempt.steps.bind, tc.bound);
    if (tc.failed_at == Step::kDone) {
      ASSERT_TRUE(attempt.conn) << attempt.steps.err.Message();
      EXPECT_FALSE(attempt.steps.err);
      // A base-scope search for any object class matches just the base entry, so exactly one
      // result shows that the connection handed over is usable, with or without a bind.
      SearchRequest base;
      base.base_dn = SlapdFixture::kBaseDN;
      base.scope = LDAP_SCOPE_BASE;
      base.filter = "(objectClass=*)";
      auto page = attempt.conn->Search(ctx, base);
      ASSERT_TRUE(page) << page.error().Message();
      EXPECT_EQ(page->entries.size(), 1u);
    } else {
      // A failed try must not leave a half-made connection with the caller, for example one that
      // is open but whose bind was refused.
      EXPECT_FALSE(attempt.conn);
      ASSERT_TRUE(attempt.steps.err);
      EXPECT_THAT(attempt.steps.err.Message(), HasSubstr(tc.error_part));
      EXPECT_THAT(logs.Text(),
                  HasSubstr("LDAPProvider.connect." + tc.log_step + ": " + attempt.steps.err.Message()));
    }
    EXPECT_THAT(logs.Text(), Not(HasSubstr(SlapdFixture::kRootPassword)));
  }
}

}  // namespace
}  // namespace krel::provider
