/*
 * Pins how configuration text becomes a General: which defaults fill the gaps, which field each
 * key lands in, and what is refused with which message. Most tests hand text to ParseText; the
 * last one goes through Parse with a path, to cover errors in opening and reading. Two kinds of
 * refusal are kept apart: a value outside the allowed limits gives a bare message, while bad
 * syntax or a value of the wrong kind gives one that starts with "Error parsing YAML file: ".
 */
#include "config/general.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace krel::config {
namespace {

using krel::testing::TempDir;

base::Result<General> FromText(const std::string& text) { return ParseText(text); }

// All five texts hold no settings: nothing, a blank line, a comment, an explicit null and an empty
// document. Each must act like an empty mapping, although a top level of any other kind is refused
// further down.
TEST(ParseTest, EmptyFileGetsAllDefaults) {
  for (const char* text : {"", "\n", "# only a comment\n", "~\n", "---\n"}) {
    auto g = FromText(text);
    ASSERT_TRUE(g) << g.error().Message();
    EXPECT_EQ(g->params.processing_users_batch_count, 500u);
    // 4194304 is 4 * 1024 * 1024 bytes. This default and those for the batch count and the records
    // are also the highest values that the limits allow.
    EXPECT_EQ(g->params.upload_data_max_size, 4194304u);
    EXPECT_EQ(g->params.upload_data_max_records, 100000u);
    EXPECT_EQ(g->params.unix_sock_path, "/var/run/krel-ad-connector.sock");
    EXPECT_FALSE(g->params.filtering_not_allowed_domains);
    EXPECT_TRUE(g->params.filtering_incorrect_values);
    EXPECT_FALSE(g->log_level);
    // A missing mapping stays unset and does not turn into one with blank fields, so callers have
    // to test it before use.
    EXPECT_FALSE(g->ldap_attribute_mapping);
    EXPECT_TRUE(g->ldap_searching.empty());
  }
}

// The values are picked so that a mix-up shows: each condition rule has its own pair, from {a: b}
// to {k: l}. The three numeric limits sit exactly on their minimum, which must be accepted. Single
// and list forms of a setting, and a value next to its _file key, appear together because the
// parser keeps both and does not choose. The two unknown keys, one nested and one at the top, must
// be ignored.
constexpr const char* kFullConfig = R"yaml(
version: "1"
log_level: 0
log_file: /var/log/krel.log
domain_name: "pelloran.local, example.org"
domain_names: [a.org, b.org]
krel:
  public_key: "PEM"
  public_key_file: /etc/krel/key.pem
integration:
  uri: https://krel.example/api/upload
  connection_test_uri: https://krel.example/api/test
  token: secret-token
  token_file: /etc/krel/token
  proxy_url: http://127.0.0.1:3128
ldap_attribute_mapping:
  user_id: objectGUID
  email: mail
  name_policy: union
  name_attrs: [givenName, sn]
  name_attr: cn
  position_policy: one_of
  position_attrs: [title]
  position_attr: description
  skip_if_attr_equal: {objectClass: computer}
  skip_if_attr_not_equal: {a: b}
  set_user_status_blocked_if_attr_equal: {userAccountControl: "514"}
  set_user_status_blocked_if_attr_not_equal: {c: d}
  set_user_status_deleted_if_attr_equal: {e: f}
  set_user_status_deleted_if_attr_not_equal: {g: h}
  set_user_status_active_if_attr_equal: {i: j}
  set_user_status_active_if_attr_not_equal: {k: l}
ldap:
  url: dc1.pelloran.local
  port: 636
  ldaps: true
  switch_to_tls: false
  switch_to_tls_skip_verify: true
  unauthenticated_bind: false
  user_dn: cn=reader,dc=pelloran,dc=local
  password: " p@ss "
  password_file: /etc/krel/ldap-password
  base_dn: dc=pelloran,dc=local
ldap_searching:
  - domain_name: pelloran.local
    base_dn: ou=users,dc=pelloran,dc=local
    base_dns: [ou=a, ou=b]
    filter: (objectClass=user)
    filters: ["(a=1)"]
    status: blocked
    attribute_mapping:
      email: userPrincipalName
  - domain_names: [x.org]
automation:
  schedule: ["30 2 * * 1-5 full"]
params:
  processing_users_batch_count: 10
  upload_file_max_size: 409600
  upload_file_max_records: 500
  unix_sock_path: /run/k.sock
  filtering_not_allowed_domains: true
  filtering_invalid: false
  unknown_in_params: 1
unknown_top: {deep: [1, 2]}
)yaml";

// A key added to the configuration needs a line in kFullConfig and a check here, or a wrong
// assignment would go unnoticed.
TEST(ParseTest, EveryKeyLandsInItsField) {
  auto g = FromText(kFullConfig);
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(g->version, "1");
  EXPECT_EQ(g->log_level, 0);
  EXPECT_EQ(g->logfile, "/var/log/krel.log");
  EXPECT_EQ(g->domain_name, "pelloran.local, example.org");
  EXPECT_EQ(g->domain_names, (std::vector<std::string>{"a.org", "b.org"}));
  EXPECT_EQ(g->krel.public_key, "PEM");
  EXPECT_EQ(g->krel.public_key_file, "/etc/krel/key.pem");
  EXPECT_EQ(g->integration.uri, "https://krel.example/api/upload");
  EXPECT_EQ(g->integration.connection_test_uri, "https://krel.example/api/test");
  EXPECT_EQ(g->integration.token, "secret-token");
  EXPECT_EQ(g->integration.token_file, "/etc/krel/token");
  EXPECT_EQ(g->integration.proxy_url, "http://127.0.0.1:3128");

  ASSERT_TRUE(g->ldap_attribute_mapping);
  const LDAPAttributeMapping& m = *g->ldap_attribute_mapping;
  EXPECT_EQ(m.user_id, "objectGUID");
  EXPECT_EQ(m.email, "mail");
  EXPECT_EQ(m.name_policy, "union");
  EXPECT_EQ(m.name_attrs, (std::vector<std::string>{"givenName", "sn"}));
  EXPECT_EQ(m.name_attr, "cn");
  EXPECT_EQ(m.position_policy, "one_of");
  EXPECT_EQ(m.position_attrs, std::vector<std::string>{"title"});
  EXPECT_EQ(m.position_attr, "description");
  // The rules are looked up by the spelling of their YAML key, so renaming a key changes these
  // calls too.
  EXPECT_EQ(m.RuleConditions("skip_if_attr_equal"), (AttrConditions{{"objectClass", "computer"}}));
  EXPECT_EQ(m.RuleConditions("skip_if_attr_not_equal"), (AttrConditions{{"a", "b"}}));
  EXPECT_EQ(m.RuleConditions("set_user_status_blocked_if_attr_equal"),
            (AttrConditions{{"userAccountControl", "514"}}));
  EXPECT_EQ(m.RuleConditions("set_user_status_blocked_if_attr_not_equal"), (AttrConditions{{"c", "d"}}));
  EXPECT_EQ(m.RuleConditions("set_user_status_deleted_if_attr_equal"), (AttrConditions{{"e", "f"}}));
  EXPECT_EQ(m.RuleConditions("set_user_status_deleted_if_attr_not_equal"), (AttrConditions{{"g", "h"}}));
  EXPECT_EQ(m.RuleConditions("set_user_status_active_if_attr_equal"), (AttrConditions{{"i", "j"}}));
  EXPECT_EQ(m.RuleConditions("set_user_status_active_if_attr_not_equal"), (AttrConditions{{"k", "l"}}));

  EXPECT_EQ(g->ldap.url, "dc1.pelloran.local");
  EXPECT_EQ(g->ldap.port, 636);
  EXPECT_TRUE(g->ldap.ldaps);
  EXPECT_FALSE(g->ldap.switch_to_tls);
  EXPECT_TRUE(g->ldap.switch_to_tls_skip_verify);
  EXPECT_FALSE(g->ldap.unauthenticated_bind);
  EXPECT_EQ(g->ldap.user_dn, "cn=reader,dc=pelloran,dc=local");
  // The spaces inside the quotes belong to the password and must not be trimmed.
  EXPECT_EQ(g->ldap.password, " p@ss ");
  EXPECT_EQ(g->ldap.password_file, "/etc/krel/ldap-password");
  EXPECT_EQ(g->ldap.base_dn, "dc=pelloran,dc=local");

  ASSERT_EQ(g->ldap_searching.size(), 2u);
  const LDAPSearchingSection& s = g->ldap_searching[0];
  EXPECT_EQ(s.domain_name, "pelloran.local");
  EXPECT_EQ(s.base_dn, "ou=users,dc=pelloran,dc=local");
  EXPECT_EQ(s.base_dns, (std::vector<std::string>{"ou=a", "ou=b"}));
  EXPECT_EQ(s.filter, "(objectClass=user)");
  EXPECT_EQ(s.filters, std::vector<std::string>{"(a=1)"});
  EXPECT_EQ(s.status, "blocked");
  ASSERT_TRUE(s.attribute_mapping);
  EXPECT_EQ(s.attribute_mapping->email, "userPrincipalName");
  EXPECT_EQ(g->ldap_searching[1].domain_names, std::vector<std::string>{"x.org"});
  // A section without its own mapping has none after parsing; the top-level mapping is not copied
  // into it.
  EXPECT_FALSE(g->ldap_searching[1].attribute_mapping);

  EXPECT_EQ(g->automation.schedule, std::vector<std::string>{"30 2 * * 1-5 full"});
  EXPECT_EQ(g->params.processing_users_batch_count, 10u);
  // Some keys differ from their fields: upload_file_max_size fills upload_data_max_size,
  // upload_file_max_records fills upload_data_max_records, and filtering_invalid fills
  // filtering_incorrect_values.
  EXPECT_EQ(g->params.upload_data_max_size, 409600u);
  EXPECT_EQ(g->params.upload_data_max_records, 500u);
  EXPECT_EQ(g->params.unix_sock_path, "/run/k.sock");
  EXPECT_TRUE(g->params.filtering_not_allowed_domains);
  EXPECT_FALSE(g->params.filtering_incorrect_values);
}

// These checks run on values that were decoded without trouble, so the messages carry no parsing
// prefix and are compared in full.
TEST(ParseTest, LimitsAndLogLevelAreChecked) {
  struct Case {
    std::string yaml;
    std::string want_error;  // empty: accepted
  };
  // Both ends of a range are allowed: 409599 is refused, while 409600 passes in the full
  // configuration above. Zero is accepted for the batch count and the file size although it lies
  // below the minimum. All faults are gathered and joined with "; ", limits before log_level, even
  // when log_level comes first in the text. An integer too large for 64 bits, such as
  // 99999999999999999999, still gets the log_level message and not a decoding error.
  const Case cases[] = {
      {"params: {processing_users_batch_count: 5}",
       "specified value is less than allowed for `params.processing_users_batch_count`. Minimum/maximum "
       "values: 10/500"},
      {"params: {processing_users_batch_count: 501}",
       "the maximum value for `params.processing_users_batch_count`. Minimum/maximum values: 10/500"},
      {"params: {upload_file_max_size: 5000000, upload_file_max_records: 100}",
       "the maximum value for `params.upload_file_max_size`. Minimum/maximum values: 409600/4194304; "
       "specified value is less than allowed for `params.upload_file_max_records`. Minimum/maximum values: "
       "500/100000"},
      {"params: {upload_file_max_size: 409599}",
       "specified value is less than allowed for `params.upload_file_max_size`. Minimum/maximum values: "
       "409600/4194304"},
      {"params: {upload_file_max_records: 100001}",
       "the maximum value for `params.upload_file_max_records`. Minimum/maximum values: 500/100000"},
      {"params: {upload_file_max_size: 4194304, upload_file_max_records: 100000}", ""},
      {"params: {processing_users_batch_count: 0, upload_file_max_size: 0}", ""},
      {"log_level: 2", "invalid value: log_level. Can be one of [-1|0|1]"},
      {"log_level: -2\nparams: {processing_users_batch_count: 1}",
       "specified value is less than allowed for `params.processing_users_batch_count`. Minimum/maximum "
       "values: 10/500; invalid value: log_level. Can be one of [-1|0|1]"},
      {"log_level: -1", ""},
      {"log_level: +1", ""},
      {"log_level: 0x1", ""},
      {"log_level: ~", ""},
      // Every integer reaches the check, whatever its size.
      {"log_level: 200", "invalid value: log_level. Can be one of [-1|0|1]"},
      {"log_level: -129", "invalid value: log_level. Can be one of [-1|0|1]"},
      {"log_level: 9223372036854775807", "invalid value: log_level. Can be one of [-1|0|1]"},
      {"log_level: 99999999999999999999", "invalid value: log_level. Can be one of [-1|0|1]"},
      {"log_level: -99999999999999999999", "invalid value: log_level. Can be one of [-1|0|1]"},
  };
  for (const Case& c : cases) {
    auto g = FromText(c.yaml);
    if (c.want_error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(g) << c.yaml << ": " << g.error().Message();
    } else {
      ASSERT_FALSE(g) << c.yaml;
      EXPECT_EQ(g.error().Message(), c.want_error) << c.yaml;
    }
  }
}

// The error has to name the place by its full path, with list positions counted from zero, as in
// ldap_searching[0].filters[0]. Only this part is compared, which leaves the rest of the wording
// free.
TEST(ParseTest, ValuesOfTheWrongKindAreDecodingErrors) {
  struct Case {
    std::string yaml;
    std::string mentions;
  };
  // Numbers must fit their field: 70000 is above 65535 for a port, and 4294967296 is one more than
  // 32 bits hold. A quoted "600" is text and is not converted to a number. A key given twice is
  // refused and not settled by taking the last. When the top level is not a mapping the message
  // says "configuration", and a syntax error says on which line it is.
  const Case cases[] = {
      {"ldap: {port: 70000}", "ldap.port"},
      {"ldap: {port: -1}", "ldap.port"},
      {"params: {processing_users_batch_count: -1}", "params.processing_users_batch_count"},
      {"params: {upload_file_max_size: 4294967296}", "params.upload_file_max_size"},
      {"params: {upload_file_max_records: \"600\"}", "params.upload_file_max_records"},
      {"params: {upload_file_max_records: 6.5}", "params.upload_file_max_records"},
      {"ldap: {ldaps: maybe}", "ldap.ldaps"},
      {"ldap: {url: [a, b]}", "ldap.url"},
      {"ldap: text", "ldap"},
      {"domain_names: just-one", "domain_names"},
      {"ldap_searching: {base_dn: x}", "ldap_searching"},
      {"ldap_searching: [{filters: [[nested]]}]", "ldap_searching[0].filters[0]"},
      {"ldap_attribute_mapping: {skip_if_attr_equal: [a]}", "ldap_attribute_mapping.skip_if_attr_equal"},
      {"log_level: high", "log_level"},
      {"log_level: +-1", "log_level: expected an integer, found `+-1`"},
      {"log_level: \"1\"", "log_level: expected an integer, found `1`"},
      {"ldap: {port: 99999999999999999999}", "ldap.port: 99999999999999999999 is out of range [0, 65535]"},
      {"ldap: {url: a, url: b}", "ldap.url"},
      {"just a sentence", "configuration"},
      {"- a\n- b", "configuration"},
      {"ldap: {url: [unclosed", "line"},
      {"key: \"unterminated", "line"},
      {"a: b\n c: d: e", "line"},
  };
  for (const Case& c : cases) {
    auto g = FromText(c.yaml);
    // Fatal, because the lines below read the error, which exists only when parsing failed.
    ASSERT_FALSE(g) << c.yaml;
    const std::string& msg = g.error().Message();
    EXPECT_TRUE(msg.starts_with("Error parsing YAML file: ")) << msg;
    // The newline at the end is part of the message, so code that prints it gets a finished line.
    EXPECT_TRUE(msg.ends_with("\n")) << msg;
    EXPECT_NE(msg.find(c.mentions), std::string::npos) << c.yaml << " -> " << msg;
  }
}

// Forms that are easy to lose when the decoder changes. A plain number is taken as text for a
// string field, although quoted text is not taken as a number. A null leaves the default in place,
// so filtering_invalid stays true.
TEST(ParseTest, AcceptedScalarForms) {
  auto g = FromText(
      "version: 1.5\n"
      "ldap: {port: 0x185, ldaps: True, switch_to_tls: yes, url: 12345}\n"
      "params: {filtering_invalid: ~, upload_file_max_records: 0o1750}\n"
      "domain_names: ~\n");
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(g->version, "1.5");
  // Hexadecimal 0x185 is 256 + 128 + 5 = 389.
  EXPECT_EQ(g->ldap.port, 389);
  EXPECT_TRUE(g->ldap.ldaps);
  EXPECT_TRUE(g->ldap.switch_to_tls);
  EXPECT_EQ(g->ldap.url, "12345");
  EXPECT_TRUE(g->params.filtering_incorrect_values);
  // Octal 0o1750 is 512 + 448 + 40 = 1000, which is within the limits of 500 to 100000.
  EXPECT_EQ(g->params.upload_data_max_records, 1000u);
  EXPECT_TRUE(g->domain_names.empty());
}

TEST(ParseTest, BinaryGarbageIsRefusedWithoutACrash) {
  std::string garbage;
  // The bytes are computed, not random, so a failure repeats. As 7919 is odd, each stretch of 256
  // steps yields every byte value once, and 4096 bytes hold each of them 16 times.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  // The explicit lengths keep the NUL bytes. Without the 6 the second text would end at "a: b",
  // which is valid YAML with an unknown key. The last text is well formed apart from the escape
  // character, so that character alone must cause the refusal.
  for (const std::string& text : {garbage, std::string("a: b\0c", 6), std::string("\xff\xfe\x00\x00", 4),
                                  std::string("ldap:\n  url: \x1b[31m")}) {
    auto g = FromText(text);
    ASSERT_FALSE(g);
    EXPECT_TRUE(g.error().Message().starts_with("Error parsing YAML file: "));
  }
}

// Here the whole message is compared: the failed step, the path, the system's reason and a final
// newline.
TEST(ParseTest, FileProblemsAreReadErrors) {
  TempDir dir;
  struct Case {
    std::string path;
    std::string reason;
  };
  // Mode 0000 takes away all permissions, so opening the file fails for anyone but root.
  std::string unreadable = dir.Write("locked.yml", "version: 1\n", 0000);
  const Case cases[] = {
      {dir.File("missing.yml"), "No such file or directory"},
      {dir.Dir().string(), "Is a directory"},
      {unreadable, ::geteuid() == 0 ? "" : "Permission denied"},
  };
  for (const Case& c : cases) {
    auto g = Parse(c.path);
    // Parse has already run at this point; only the checks are skipped, since for root the file
    // opens normally.
    if (c.reason.empty()) continue;  // root reads everything
    ASSERT_FALSE(g) << c.path;
    // A directory can be opened for reading and fails only at the read, so its message says "read"
    // where the other cases say "open".
    EXPECT_EQ(g.error().Message(), "Error reading YAML file: " +
                                       std::string(c.path == dir.Dir().string() ? "read " : "open ") + c.path +
                                       ": " + c.reason + "\n");
  }
}

}  // namespace
}  // namespace krel::config
