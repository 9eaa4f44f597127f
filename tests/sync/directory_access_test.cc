/*
 * Checks how the ldap section of a configuration is turned into the credentials and server
 * addresses a connection uses. Most tests build a General, from YAML text or by setting fields,
 * pass its ldap part to ResolveLDAPCredentials and compare either the result or the complete error
 * text. Errors of form are gathered into one message that names the key of each problem, while
 * values of the wrong YAML type fail earlier, when the text is parsed.
 */
#include <gtest/gtest.h>

#include "sync/directory_access.h"

#include "config/general.h"
#include "config/config_text.h"
#include "support/temp_dir.h"
#include "util/read_file.h"

namespace krel::config {
namespace {

using krel::testing::TempDir;

TEST(GetLDAPCredentialsTest, CopiesTheSectionAsWrittenWithTheInlinePasswordUntrimmed) {
  // The double quotes matter: YAML strips blanks around a plain scalar, and then there would be
  // nothing left to show that the values are copied untrimmed.
  const General g = testing::ParseConfig(R"y(
ldap:
  url: " dc1.pelloran.local "
  port: 636
  ldaps: true
  switch_to_tls: true
  switch_to_tls_skip_verify: true
  unauthenticated_bind: true
  user_dn: "CN=Reader, OU=Service "
  password: "  pass word  "
  base_dn: " DC=pelloran,DC=local"
)y");
  base::Result<LDAPCredentials> got = sync::ResolveLDAPCredentials(g.ldap);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->host, " dc1.pelloran.local ");
  EXPECT_EQ(got->port, 636);
  EXPECT_TRUE(got->ldaps);
  EXPECT_TRUE(got->switch_to_tls);
  EXPECT_TRUE(got->switch_to_tls_skip_verify);
  EXPECT_TRUE(got->unauthenticated_bind);
  EXPECT_EQ(got->user_dn, "CN=Reader, OU=Service ");
  EXPECT_EQ(got->password, "  pass word  ");
  EXPECT_EQ(got->base_dn, " DC=pelloran,DC=local");
}

// No key is required at this point: an empty host and port 0 pass through without an error.
TEST(GetLDAPCredentialsTest, EmptySectionIsAccepted) {
  base::Result<LDAPCredentials> got = sync::ResolveLDAPCredentials(General{}.ldap);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->host, "");
  EXPECT_EQ(got->port, 0);
  EXPECT_FALSE(got->ldaps);
  EXPECT_EQ(got->password, "");
}

TEST(GetLDAPCredentialsTest, PasswordFileIsTrimmedAndWinsOverInlinePassword) {
  struct Case {
    std::string content;
    std::string want;
  };
  // White space goes from both ends, the no-break space U+00A0 included, but stays inside, as do
  // inner line breaks. An empty file gives an empty password; it does not fall back to the inline
  // one.
  const Case cases[] = {
      {"s3cret-pass\n", "s3cret-pass"},
      {"\r\n\t p@ss word\u00A0\r\n", "p@ss word"},
      {"", ""},
      {"line one\nline two\n", "line one\nline two"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    General g;
    // Set in each case, so that a result taken from the wrong source shows.
    g.ldap.password = "inline-password";
    g.ldap.password_file = dir.Write("password", c.content, 0600);
    base::Result<LDAPCredentials> got = sync::ResolveLDAPCredentials(g.ldap);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->password, c.want);
  }
}

TEST(GetLDAPCredentialsTest, UnreadablePasswordFileGivesTheSystemReasonAndNoSecret) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string want;
  };
  // Linux lets a directory be opened for reading and fails the read itself, hence "open" in one
  // message and "read" in the other.
  const Case cases[] = {
      {dir.File("absent"), "open " + dir.File("absent") + ": No such file or directory"},
      {dir.Dir().string(), "read " + dir.Dir().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    General g;
    g.ldap.password = "inline-Pa55word";
    g.ldap.password_file = c.path;
    base::Result<LDAPCredentials> got = sync::ResolveLDAPCredentials(g.ldap);
    ASSERT_FALSE(got);
    EXPECT_EQ(
        got.error().Message(),
        "congig.GetLDAPCredentials: problem in ldap configuration: download user password file: " + c.want);
    // The inline password is set although the file takes precedence: the error must not leak even
    // a part of it.
    testing::ExpectNoPieceOf(got.error().Message(), g.ldap.password);
  }
}

// The forms a controller may be written in; the port stays 0 when the entry
// gives none, so that the default of the connection applies.
TEST(GetLDAPCredentialsTest, HostsAreHostOrHostAndPort) {
  struct Case {
    std::string entry;
    std::string host;
    std::uint16_t port;
  };
  // More than one colon without brackets means a bare IPv6 address, so fd00::10 keeps its last
  // group and gets port 0; a port after such an address needs the brackets, which are then removed
  // from the host. Case and a trailing dot are kept as written, and 65535 is the highest port.
  const Case cases[] = {
      {"dc1.corp.example", "dc1.corp.example", 0},
      {"dc2.corp.example:3269", "dc2.corp.example", 3269},
      {"DC3.Corp.Example.", "DC3.Corp.Example.", 0},
      {"10.1.2.3:389", "10.1.2.3", 389},
      {"[fd00::10]:636", "fd00::10", 636},
      {"[::1]", "::1", 0},
      {"fd00::10", "fd00::10", 0},
      {"localhost:65535", "localhost", 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    General g;
    g.ldap.hosts = {c.entry};
    base::Result<LDAPCredentials> got = sync::ResolveLDAPCredentials(g.ldap);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->hosts.size(), 1u);
    EXPECT_EQ(got->hosts[0].host, c.host);
    EXPECT_EQ(got->hosts[0].port, c.port);
  }
}

// One run reports all the problems, joined by "; ", so that they can be corrected together. The
// first host is valid and goes unmentioned, which shows that the indexes are positions in the list
// as written, counted from 0.
TEST(GetLDAPCredentialsTest, EveryMisformedControllerKeyIsNamed) {
  const General g = testing::ParseConfig(R"y(
ldap:
  url: dc0.corp.example
  hosts: ["dc1.corp.example", "dc2:0", "", "dc 3", "fd00::1::389", "[dc4]:389", "dc5:", "[::1]x"]
  srv_domain: "corp..example"
  site: "Head.Office"
  dns_server: "dns.corp.example"
)y");
  base::Result<LDAPCredentials> got = sync::ResolveLDAPCredentials(g.ldap);
  ASSERT_FALSE(got);
  // "dc5:" counts as a bad port, not as a missing one, and an empty entry is an error of its own.
  // "[::1]x" has a valid address in its brackets, so its complaint is about what follows them.
  EXPECT_EQ(got.error().Message(),
            "congig.GetLDAPCredentials: problem in ldap configuration: "
            "ldap.hosts[1] `dc2:0`: PORT must be a number from 1 to 65535; "
            "ldap.hosts[2] ``: empty; "
            "ldap.hosts[3] `dc 3`: HOST must be a DNS name or an IP address; "
            "ldap.hosts[4] `fd00::1::389`: an IPv6 address with a port is written [ADDRESS]:PORT; "
            "ldap.hosts[5] `[dc4]:389`: an address in brackets must be an IPv6 address, such as [::1]:389; "
            "ldap.hosts[6] `dc5:`: PORT must be a number from 1 to 65535; "
            "ldap.hosts[7] `[::1]x`: expected HOST, HOST:PORT or [IPv6]:PORT; "
            "ldap.srv_domain `corp..example` is not a DNS domain name; "
            "ldap.site `Head.Office` must be one DNS label: letters, digits, '-' and '_'; "
            "ldap.dns_server `dns.corp.example`: expected an IP address with an optional port, such as 10.0.0.53 "
            "or [fd00::53]:53");
}

// A server without a port gets 53. An empty text or an empty list means no servers, but an empty
// text inside a list is an error. Problems name a single server as ldap.dns_server and a list's
// entry with its index. Servers may also go with plain hosts, whereas site is refused without
// srv_domain.
TEST(GetLDAPCredentialsTest, DiscoveryKeysAreCarriedWithTheDNSServerPort) {
  struct Case {
    std::string yaml;
    std::string problem;                // empty: accepted
    std::vector<std::string> dns;       // the servers, "host port"
  };
  const Case cases[] = {
      {"srv_domain: corp.example\n  site: Head-Office\n  dns_server: 127.0.0.1:5353", "", {"127.0.0.1 5353"}},
      {"srv_domain: corp.example\n  dns_server: 10.0.0.53", "", {"10.0.0.53 53"}},
      {"srv_domain: corp.example\n  dns_server: \"[::1]:53\"", "", {"::1 53"}},
      {"srv_domain: corp.example", "", {}},
      {"srv_domain: corp.example\n  dns_server: \"\"", "", {}},
      {"hosts: [dc1.corp.example]\n  dns_server: 127.0.0.1", "", {"127.0.0.1 53"}},
      {"site: Head-Office", "ldap.site needs ldap.srv_domain", {}},
      {"srv_domain: corp.example\n  dns_server: \"127.0.0.1:99999\"",
       "ldap.dns_server `127.0.0.1:99999`: PORT must be a number from 1 to 65535", {}},
      // Several servers, asked in the order of the list.
      {"srv_domain: corp.example\n  dns_server: [10.0.0.53, 10.0.1.53, \"[fd00::53]:5353\"]", "",
       {"10.0.0.53 53", "10.0.1.53 53", "fd00::53 5353"}},
      {"srv_domain: corp.example\n  dns_server: []", "", {}},
      {"srv_domain: corp.example\n  dns_server: [10.0.0.53, dns.corp.example, \"\", \"10.0.1.53:0\"]",
       "ldap.dns_server[1] `dns.corp.example`: expected an IP address with an optional port, such as 10.0.0.53 or "
       "[fd00::53]:53; ldap.dns_server[2] ``: empty; ldap.dns_server[3] `10.0.1.53:0`: PORT must be a number from 1 "
       "to 65535",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Only the first key is indented here; the following lines of a case bring their own two
    // blanks.
    const General g = testing::ParseConfig("ldap:\n  " + c.yaml + "\n");
    base::Result<LDAPCredentials> got = sync::ResolveLDAPCredentials(g.ldap);
    if (!c.problem.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "congig.GetLDAPCredentials: problem in ldap configuration: " + c.problem);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->srv_domain, g.ldap.srv_domain);
    EXPECT_EQ(got->site, g.ldap.site);
    std::vector<std::string> dns;
    // Joined in list order, so the comparison below also checks that the order is kept.
    for (const HostPort& server : got->dns_servers) dns.push_back(server.host + " " + std::to_string(server.port));
    EXPECT_EQ(dns, c.dns);
  }
}

// dns_server is one text or a list of texts; nothing else decodes.
TEST(GetLDAPCredentialsTest, TheDNSServerIsATextOrAList) {
  struct Case {
    std::string yaml;
    std::string want;
  };
  const Case cases[] = {
      {"ldap:\n  dns_server: {ip: 10.0.0.53}\n",
       "line 2, column 15: ldap.dns_server: expected a text or a list of texts, found a mapping"},
      {"ldap:\n  dns_server: [10.0.0.53, [10.0.1.53]]\n",
       "line 2, column 27: ldap.dns_server[1]: expected a text, found a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Fails in the parser already, so ResolveLDAPCredentials is not reached.
    auto g = ParseText(c.yaml);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().Message(), "Error parsing YAML file: " + c.want + "\n");
  }
}

// The examples of docs/active-directory.md for several controllers are configurations the
// connector takes as they are written (but for the files they name).
TEST(GetLDAPCredentialsTest, TheReadmeExamplesOfSeveralControllersAreValid) {
  auto readme = util::ReadFile(std::string(KREL_SOURCE_DIR) + "/docs/active-directory.md", 1 << 20);
  ASSERT_TRUE(readme) << readme.error().Message();
  // Cuts out the YAML between the marker's opening fence and the next closing one. The end is
  // searched from `from`, so that the second example does not stop at the end of the first.
  auto example = [&](const std::string& marker) {
    const std::string start = "<!-- " + marker + " -->\n```yaml\n";
    const std::size_t from = readme->find(start);
    const std::size_t to = readme->find("```\n<!-- end -->", from);
    EXPECT_NE(from, std::string::npos) << marker;
    // gtest's ASSERT macros need a function that returns void, so the lambda hands back an empty
    // General, and the checks on hosts or srv_domain fail after it.
    if (from == std::string::npos || to == std::string::npos) return General{};
    General g = testing::ParseConfig(readme->substr(from + start.size(), to - from - start.size()));
    g.ldap.ca_file.clear();
    // Resolving opens the password file, and the path in the example need not exist where the
    // tests run.
    g.ldap.password_file.clear();
    return g;
  };

  auto two = sync::ResolveLDAPCredentials(example("two-controllers-example").ldap);
  ASSERT_TRUE(two) << two.error().Message();
  ASSERT_EQ(two->hosts.size(), 2u);
  EXPECT_EQ(two->hosts[0].host, "dc1.corp.example");
  // The port has to be written in the example itself: an entry without one would give 0 here.
  EXPECT_EQ(two->hosts[1].port, 636);

  auto srv = sync::ResolveLDAPCredentials(example("srv-discovery-example").ldap);
  ASSERT_TRUE(srv) << srv.error().Message();
  EXPECT_EQ(srv->srv_domain, "corp.example");
  EXPECT_EQ(srv->site, "Head-Office");
}

}  // namespace
}  // namespace krel::config
