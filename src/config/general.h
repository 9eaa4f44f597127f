#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/records.h"
#include "config/metrics.h"
#include "config/safeguard.h"
#include "entity/ldap_searching.h"

namespace krel::config {

inline constexpr const char* kDefaultConfigPath = "/etc/krel/ad-connector.yml";
inline constexpr const char* kDefaultUnixSockPath = "/var/run/krel-ad-connector.sock";

// Limits and defaults of the params section: {default, minimum, maximum}.
struct ParamLimit {
  std::uint32_t default_value;
  std::uint32_t min;
  std::uint32_t max;
};
inline constexpr ParamLimit kProcessingUsersBatchCount{500, 10, 500};
inline constexpr ParamLimit kUploadDataMaxSize{4194304, 409600, 4194304};
inline constexpr ParamLimit kUploadDataMaxRecords{100000, 500, 100000};

// The sections below hold the file's settings as written; the accessors
// resolve and check them when a command asks.
struct KrelSection {
  std::string public_key;
  std::string public_key_file;
};

struct IntegrationSection {
  std::string uri;
  std::string connection_test_uri;
  std::string token;
  std::string token_file;
  std::string proxy_url;
  std::string ca_file;  // trusted CAs of the API's certificate; none: the system's roots
};

struct LDAPSection {
  std::string url;
  std::uint16_t port = 0;
  bool ldaps = false;
  bool switch_to_tls = false;
  bool switch_to_tls_skip_verify = false;
  bool unauthenticated_bind = false;
  std::string user_dn;
  std::string password;
  std::string password_file;
  std::string base_dn;
  std::string ca_file;  // trusted CAs of the directory's certificate; none: the system's roots
  // Several domain controllers: a list, or DNS discovery (srv_domain wins
  // over hosts, which wins over url).
  std::vector<std::string> hosts;  // "host" or "host:port", in the order to try
  std::string srv_domain;
  std::string site;
  // dns_server: "IP" or "IP:PORT", or a list of them, asked in order;
  // none: the system resolver.
  std::vector<std::string> dns_servers;
  // "simple" (also when empty) or "gssapi": Kerberos from `keytab` as
  // `principal`, with no user_dn or password.
  std::string bind;
  std::string keytab;
  std::string principal;
  // Entries a page asks for, and how long a whole read may take in seconds;
  // unset: the defaults (ldap_read_keys.h). Ranges are checked when the
  // section is resolved.
  std::optional<std::int64_t> page_size;
  std::optional<std::int64_t> read_time_limit;
};

using AttrConditions = std::map<std::string, std::string>;

struct LDAPAttributeMapping {
  std::string user_id;
  std::string email;
  std::string name_policy;
  std::vector<std::string> name_attrs;
  std::string name_attr;
  std::string position_policy;
  std::vector<std::string> position_attrs;
  std::string position_attr;
  // The skip and status rules by their key (entity::kAttributeRules); a
  // decoded mapping has every key, empty when the file gives none.
  std::map<std::string, AttrConditions, std::less<>> rules;

  // The conditions of the rule `key`; empty when there are none.
  const AttrConditions& RuleConditions(std::string_view key) const;
};

struct LDAPSearchingSection {
  std::string domain_name;
  std::vector<std::string> domain_names;
  std::string base_dn;
  std::vector<std::string> base_dns;
  std::string filter;
  std::vector<std::string> filters;
  std::string status;
  std::optional<LDAPAttributeMapping> attribute_mapping;
};

struct AutomationSection {
  std::vector<std::string> schedule;
};

struct ParamsSection {
  std::uint32_t processing_users_batch_count = 0;
  std::uint32_t upload_data_max_size = 0;
  std::uint32_t upload_data_max_records = 0;
  std::string unix_sock_path;
  bool filtering_not_allowed_domains = false;
  bool filtering_incorrect_values = true;  // `filtering_invalid`, on unless the file turns it off
};

// One parsed configuration file. Made anew by every load and not changed
// afterwards (the command-line overrides are applied right after parsing).
struct General {
  std::string version;
  std::optional<std::int64_t> log_level;
  std::string logfile;
  std::string domain_name;
  std::vector<std::string> domain_names;
  KrelSection krel;
  IntegrationSection integration;
  std::optional<config::LDAPAttributeMapping> ldap_attribute_mapping;
  LDAPSection ldap;
  std::vector<LDAPSearchingSection> ldap_searching;
  AutomationSection automation;
  ParamsSection params;
  // Present when the file has the section, even empty: the guard is on.
  std::optional<SafeguardSection> safeguard;
  // Present when the file has the section.
  std::optional<MetricsSection> metrics;
  // The keys of the file that no section accepts ("ldap.ca_fle"), in the
  // order read; ignored, and listed by check-config.
  std::vector<std::string> unknown_keys;

  // Resolve and check one section each time they are called, from the
  // text alone; each is defined in the file named after its section. The
  // sections that name files of secrets are resolved where they are used:
  // the directory's and the platform key's by a run's plan
  // (sync/directory_access.h, sync/platform_key.h), the integration API's
  // by transport/integration_api.h.
  base::Result<std::vector<entity::LDAPSearching>> ResolveLDAPSearches() const;  // ldap_searching.cc
  base::Result<config::Automation> ResolveAutomation() const;                // automation.cc
  // None when the file has no safeguard section.
  base::Result<std::optional<config::Safeguard>> ResolveSafeguard() const;  // safeguard.cc
  // None when the file has no metrics section.
  base::Result<std::optional<config::Metrics>> ResolveMetrics() const;  // metrics.cc

  // The top-level allowed mail domains, the fallback of every search
  // definition without domains of its own.
  std::vector<std::string> commonDomains() const;  // ldap_searching.cc
};

// A configuration of many search definitions stays far below this.
inline constexpr std::size_t kMaxConfigFileSize = 1024 * 1024;

// Reads, decodes, defaults and checks the configuration file at `path`.
base::Result<General> Parse(const std::string& path);

// The text of the configuration file at `path`, as Parse reads it (and
// fails to).
base::Result<std::string> ReadConfigText(const std::string& path);

// Decodes and checks configuration text; what Parse does after reading.
base::Result<General> ParseText(const std::string& text);

// The process-wide dev-mode switch; only generate-test-users consults it.
void SetDevMode();
bool DevMode();

}  // namespace krel::config
