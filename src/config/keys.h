#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace krel::config::keys {

// The keys each section of the configuration file accepts. The decoder reads
// a section only through its list (yaml::Mapping refuses a key the list does
// not name), check-config warns of every other key, and the package check
// holds the manual page to the same lists; so a new key is one more line
// here, in the list of its section.
using KeyList = std::span<const std::string_view>;

inline constexpr std::string_view kTopLevel[] = {
    "version",
    "log_level",
    "log_file",
    "domain_name",
    "domain_names",
    "krel",
    "integration",
    "ldap_attribute_mapping",
    "ldap",
    "ldap_searching",
    "automation",
    "params",
    "safeguard",
    "metrics",
};
inline constexpr std::string_view kKrel[] = {
    "public_key",
    "public_key_file",
};
inline constexpr std::string_view kIntegration[] = {
    "uri",
    "connection_test_uri",
    "token",
    "token_file",
    "proxy_url",
    "ca_file",
};
inline constexpr std::string_view kLDAP[] = {
    "url",
    "port",
    "ldaps",
    "switch_to_tls",
    "switch_to_tls_skip_verify",
    "unauthenticated_bind",
    "user_dn",
    "password",
    "password_file",
    "base_dn",
    "ca_file",
    "hosts",
    "srv_domain",
    "site",
    "dns_server",
    "bind",
    "keytab",
    "principal",
    "page_size",
    "read_time_limit",
};
inline constexpr std::string_view kLDAPSearching[] = {
    "domain_name",
    "domain_names",
    "base_dn",
    "base_dns",
    "filter",
    "filters",
    "status",
    "attribute_mapping",
};
inline constexpr std::string_view kAutomation[] = {
    "schedule",
};
inline constexpr std::string_view kParams[] = {
    "processing_users_batch_count",
    "upload_file_max_size",
    "upload_file_max_records",
    "unix_sock_path",
    "filtering_not_allowed_domains",
    "filtering_invalid",
};
inline constexpr std::string_view kSafeguard[] = {
    "state_file",
    "max_drop_percent",
    "min_users",
    "max_removed",
};
inline constexpr std::string_view kMetrics[] = {
    "listen",
    "textfile",
    "allow_remote",
};

// The keys of an attribute mapping (ldap_attribute_mapping, and
// attribute_mapping of each search definition): its fields, then the key of
// every rule kind of entity::kAttributeRules, so that a new kind of rule is
// accepted and documented by being added there.
KeyList AttributeMapping();

// One kind of section. The attribute mapping appears once, under the name
// of its top-level use: the search definitions' attribute_mapping has the
// same keys.
struct Section {
  std::string_view name;  // "" for the top level; "ldap_searching" for each of its entries
  KeyList keys;
};

// Every kind of section, in the order of the file's documentation.
const std::vector<Section>& Sections();

}  // namespace krel::config::keys
