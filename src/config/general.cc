#include "config/general.h"

#include <atomic>

#include <fmt/format.h>

#include "config/err_messages.h"
#include "config/yaml_decode.h"
#include "config/yaml_merge.h"
#include "entity/attribute_rules.h"
#include "util/read_file.h"
#include "util/utf8.h"

namespace krel::config {
namespace {

std::atomic<bool> g_dev_mode{false};

using yaml::Mapping;

std::string Field(const Mapping& m, std::string_view key) { return yaml::Text(m.Get(key), m.Path(key)); }
bool Switch(const Mapping& m, std::string_view key) { return yaml::Bool(m.Get(key), m.Path(key)); }
std::vector<std::string> List(const Mapping& m, std::string_view key) {
  return yaml::TextList(m.Get(key), m.Path(key));
}
AttrConditions Conditions(const Mapping& m, std::string_view key) {
  return yaml::TextMap(m.Get(key), m.Path(key));
}
std::uint32_t Uint32(const Mapping& m, std::string_view key) {
  return static_cast<std::uint32_t>(yaml::Int(m.Get(key), m.Path(key), 0, UINT32_MAX));
}

LDAPAttributeMapping DecodeMapping(const YAML::Node& node, const std::string& path) {
  Mapping m(node, path);
  LDAPAttributeMapping out;
  out.UserID = Field(m, "user_id");
  out.Email = Field(m, "email");
  out.NamePolicy = Field(m, "name_policy");
  out.NameAttrs = List(m, "name_attrs");
  out.NameAttr = Field(m, "name_attr");
  out.PositionPolicy = Field(m, "position_policy");
  out.PositionAttrs = List(m, "position_attrs");
  out.PositionAttr = Field(m, "position_attr");
  for (const entity::AttributeRuleKind& rule : entity::kAttributeRules) {
    out.Rules.emplace(rule.key, Conditions(m, rule.key));
  }
  return out;
}

std::optional<LDAPAttributeMapping> OptionalMapping(const Mapping& m, std::string_view key) {
  if (!m.Has(key)) return std::nullopt;
  return DecodeMapping(m.Get(key), m.Path(key));
}

LDAPSearchingSection DecodeSearching(const YAML::Node& node, const std::string& path) {
  Mapping m(node, path);
  LDAPSearchingSection out;
  out.DomainName = Field(m, "domain_name");
  out.DomainNames = List(m, "domain_names");
  out.BaseDN = Field(m, "base_dn");
  out.BaseDNs = List(m, "base_dns");
  out.Filter = Field(m, "filter");
  out.Filters = List(m, "filters");
  out.Status = Field(m, "status");
  out.AttributeMapping = OptionalMapping(m, "attribute_mapping");
  return out;
}

General Decode(const YAML::Node& root) {
  Mapping top(root, "");
  General g;
  g.Version = Field(top, "version");
  // Any integer reaches CheckAndDefault, whose message names the levels.
  if (top.Has("log_level")) g.LogLevel = yaml::AnyInt(top.Get("log_level"), "log_level");
  g.Logfile = Field(top, "log_file");
  g.DomainName = Field(top, "domain_name");
  g.DomainNames = List(top, "domain_names");

  Mapping krel(top.Get("krel"), "krel");
  g.Krel.PublicKey = Field(krel, "public_key");
  g.Krel.PublicKeyFile = Field(krel, "public_key_file");

  Mapping integration(top.Get("integration"), "integration");
  g.Integration.URI = Field(integration, "uri");
  g.Integration.ConnectionTestURI = Field(integration, "connection_test_uri");
  g.Integration.Token = Field(integration, "token");
  g.Integration.TokenFile = Field(integration, "token_file");
  g.Integration.ProxyURL = Field(integration, "proxy_url");

  g.LDAPAttributeMapping = OptionalMapping(top, "ldap_attribute_mapping");

  Mapping ldap(top.Get("ldap"), "ldap");
  g.LDAP.URL = Field(ldap, "url");
  g.LDAP.Port = static_cast<std::uint16_t>(yaml::Int(ldap.Get("port"), "ldap.port", 0, UINT16_MAX));
  g.LDAP.LDAPS = Switch(ldap, "ldaps");
  g.LDAP.SwitchToTLS = Switch(ldap, "switch_to_tls");
  g.LDAP.SwitchToTLSSkipVerify = Switch(ldap, "switch_to_tls_skip_verify");
  g.LDAP.UnauthenticatedBind = Switch(ldap, "unauthenticated_bind");
  g.LDAP.UserDN = Field(ldap, "user_dn");
  g.LDAP.Password = Field(ldap, "password");
  g.LDAP.PasswordFile = Field(ldap, "password_file");
  g.LDAP.BaseDN = Field(ldap, "base_dn");

  YAML::Node searching = top.Get("ldap_searching");
  if (!searching.IsNull()) {
    if (!searching.IsSequence()) yaml::Fail(searching, "ldap_searching", "expected a list of sections");
    for (std::size_t i = 0; i < searching.size(); ++i) {
      g.LDAPSearching.push_back(DecodeSearching(searching[i], fmt::format("ldap_searching[{}]", i)));
    }
  }

  Mapping automation(top.Get("automation"), "automation");
  g.Automation.Schedule = List(automation, "schedule");

  Mapping params(top.Get("params"), "params");
  g.Params.ProcessingUsersBatchCount = Uint32(params, "processing_users_batch_count");
  g.Params.UploadDataMaxSize = Uint32(params, "upload_file_max_size");
  g.Params.UploadDataMaxRecords = Uint32(params, "upload_file_max_records");
  g.Params.UnixSockPath = Field(params, "unix_sock_path");
  g.Params.FilteringNotAllowedDomains = Switch(params, "filtering_not_allowed_domains");
  if (params.Has("filtering_invalid")) {
    g.Params.FilteringIncorrectValues = Switch(params, "filtering_invalid");
  }
  if (top.Has("safeguard")) g.Safeguard = DecodeSafeguard(top.Get("safeguard"), "safeguard");
  if (top.Has("metrics")) g.Metrics = DecodeMetrics(top.Get("metrics"), "metrics");
  return g;
}

// YAML streams are printable Unicode; yaml-cpp itself is lenient about raw
// control bytes and broken UTF-8, so a binary file is turned down here with a
// message that says what is wrong.
std::optional<std::string> CheckStreamCharacters(std::string_view text) {
  if (!util::IsValidUTF8(text)) return "the file is not valid UTF-8 text";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      return fmt::format("control character 0x{:02X} at byte offset {} is not allowed", c, i);
    }
  }
  return std::nullopt;
}

void CheckLimit(ErrMessages& errs, std::uint32_t& value, const ParamLimit& limit, std::string_view key) {
  if (value == 0) value = limit.default_value;
  if (value > limit.max) {
    errs.add(fmt::format("the maximum value for `params.{}`. Minimum/maximum values: {}/{}", key,
                         limit.min, limit.max));
  }
  if (value < limit.min) {
    errs.add(fmt::format("specified value is less than allowed for `params.{}`. Minimum/maximum values: {}/{}",
                         key, limit.min, limit.max));
  }
}

base::Error CheckAndDefault(General& g) {
  ErrMessages errs;
  CheckLimit(errs, g.Params.ProcessingUsersBatchCount, kProcessingUsersBatchCount,
             "processing_users_batch_count");
  CheckLimit(errs, g.Params.UploadDataMaxSize, kUploadDataMaxSize, "upload_file_max_size");
  CheckLimit(errs, g.Params.UploadDataMaxRecords, kUploadDataMaxRecords, "upload_file_max_records");
  if (g.Params.UnixSockPath.empty()) g.Params.UnixSockPath = kDefaultUnixSockPath;
  if (g.LogLevel && (*g.LogLevel < -1 || *g.LogLevel > 1)) {
    errs.add("invalid value: log_level. Can be one of [-1|0|1]");
  }
  return errs.err();
}

}  // namespace

base::Result<General> ParseText(const std::string& text) {
  auto parse_error = [](std::string_view reason) {
    return base::Fail(base::Error::New(fmt::format("Error parsing YAML file: {}\n", reason)));
  };
  if (auto problem = CheckStreamCharacters(text)) return parse_error(*problem);

  General g;
  try {
    const YAML::Node root = YAML::Load(text);
    yaml::ResolveMerges(root);
    g = Decode(root);
  } catch (const YAML::ParserException& e) {
    return parse_error(fmt::format("line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
  } catch (const yaml::DecodeError& e) {
    return parse_error(e.what());
  } catch (const std::exception& e) {
    return parse_error(e.what());
  }

  if (base::Error err = CheckAndDefault(g)) return base::Fail(err);
  return g;
}

base::Result<General> Parse(const std::string& path) {
  base::Result<std::string> text = util::ReadFile(path, kMaxConfigFileSize);
  if (!text) {
    return base::Fail(base::Error::New(fmt::format("Error reading YAML file: {}\n", text.error().Message())));
  }
  return ParseText(*text);
}

void SetDevMode() { g_dev_mode.store(true); }
bool DevMode() { return g_dev_mode.load(); }

}  // namespace krel::config
