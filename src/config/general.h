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
  std::string PublicKey;
  std::string PublicKeyFile;
};

struct IntegrationSection {
  std::string URI;
  std::string ConnectionTestURI;
  std::string Token;
  std::string TokenFile;
  std::string ProxyURL;
};

struct LDAPSection {
  std::string URL;
  std::uint16_t Port = 0;
  bool LDAPS = false;
  bool SwitchToTLS = false;
  bool SwitchToTLSSkipVerify = false;
  bool UnauthenticatedBind = false;
  std::string UserDN;
  std::string Password;
  std::string PasswordFile;
  std::string BaseDN;
};

using AttrConditions = std::map<std::string, std::string>;

struct LDAPAttributeMapping {
  std::string UserID;
  std::string Email;
  std::string NamePolicy;
  std::vector<std::string> NameAttrs;
  std::string NameAttr;
  std::string PositionPolicy;
  std::vector<std::string> PositionAttrs;
  std::string PositionAttr;
  // The skip and status rules by their key (entity::kAttributeRules); a
  // decoded mapping has every key, empty when the file gives none.
  std::map<std::string, AttrConditions, std::less<>> Rules;

  // The conditions of the rule `key`; empty when there are none.
  const AttrConditions& RuleConditions(std::string_view key) const;
};

struct LDAPSearchingSection {
  std::string DomainName;
  std::vector<std::string> DomainNames;
  std::string BaseDN;
  std::vector<std::string> BaseDNs;
  std::string Filter;
  std::vector<std::string> Filters;
  std::string Status;
  std::optional<LDAPAttributeMapping> AttributeMapping;
};

struct AutomationSection {
  std::vector<std::string> Schedule;
};

struct ParamsSection {
  std::uint32_t ProcessingUsersBatchCount = 0;
  std::uint32_t UploadDataMaxSize = 0;
  std::uint32_t UploadDataMaxRecords = 0;
  std::string UnixSockPath;
  bool FilteringNotAllowedDomains = false;
  bool FilteringIncorrectValues = true;  // `filtering_invalid`, on unless the file turns it off
};

// One parsed configuration file. Made anew by every load and not changed
// afterwards (the command-line overrides are applied right after parsing).
struct General {
  std::string Version;
  std::optional<std::int64_t> LogLevel;
  std::string Logfile;
  std::string DomainName;
  std::vector<std::string> DomainNames;
  KrelSection Krel;
  IntegrationSection Integration;
  std::optional<config::LDAPAttributeMapping> LDAPAttributeMapping;
  LDAPSection LDAP;
  std::vector<LDAPSearchingSection> LDAPSearching;
  AutomationSection Automation;
  ParamsSection Params;
  // Present when the file has the section, even empty: the guard is on.
  std::optional<SafeguardSection> Safeguard;
  // Present when the file has the section.
  std::optional<MetricsSection> Metrics;


  // Accessors that resolve and check sections on demand; each is defined in
  // the file named after its section.
  base::Result<std::vector<entity::LDAPSearching>> GetLDAPSearches() const;  // ldap_searching.cc
  base::Result<LDAPCredentials> GetLDAPCredentials() const;      // ldap.cc
  base::Result<IntegrationAPI> GetIntegrationAPI() const;        // integration_api.cc
  base::Result<IntegrationAPI> GetTestConnIntegrationAPI() const;  // integration_api.cc
  base::Result<KrelCrypto> GetKrelPubKey() const;                // krel_crypto.cc
  base::Result<config::Automation> GetAutomation() const;                // automation.cc
  // None when the file has no safeguard section.
  base::Result<std::optional<config::Safeguard>> GetSafeguard() const;  // safeguard.cc
  // None when the file has no metrics section.
  base::Result<std::optional<config::Metrics>> GetMetrics() const;  // metrics.cc

  // The top-level allowed mail domains, the fallback of every search
  // definition without domains of its own.
  std::vector<std::string> commonDomains() const;  // ldap_searching.cc
};

// A configuration of many search definitions stays far below this.
inline constexpr std::size_t kMaxConfigFileSize = 1024 * 1024;

// Reads, decodes, defaults and checks the configuration file at `path`.
base::Result<General> Parse(const std::string& path);

// Decodes and checks configuration text; what Parse does after reading.
base::Result<General> ParseText(const std::string& text);

// The process-wide dev-mode switch; only generate-test-users consults it.
void SetDevMode();
bool DevMode();

}  // namespace krel::config
