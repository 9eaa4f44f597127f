/*
 * Turns the YAML configuration file into a General. Parse reads the text and hands it to
 * ParseText, which checks its characters, loads the YAML tree, resolves merges, decodes section by
 * section and last fills defaults and checks ranges. A failure up to decoding ends the work with
 * that one problem, while range problems are gathered and returned together. Paths of unaccepted
 * keys travel in the result instead of failing it. The dev-mode flag is separate process-wide
 * state that parsing does not touch.
 */
#include "config/general.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "config/err_messages.h"
#include "config/keys.h"
#include "config/unknown_keys.h"
#include "config/yaml_decode.h"
#include "config/yaml_merge.h"
#include "entity/attribute_rules.h"
#include "util/permission_hint.h"
#include "util/read_file.h"
#include "util/utf8.h"

namespace krel::config {
namespace {

// Atomic, so that setting it in one thread while another reads it is no data race.
std::atomic<bool> g_dev_mode{false};

using yaml::Mapping;

// These helpers pass the value together with its path, so the two cannot name different keys. A
// key used here must also stand in its section's list in config/keys.h, since Mapping refuses a
// key outside it.
std::string Field(const Mapping& m, std::string_view key) { return yaml::Text(m.Value(key), m.Path(key)); }
bool Switch(const Mapping& m, std::string_view key) { return yaml::Bool(m.Value(key), m.Path(key)); }
std::vector<std::string> List(const Mapping& m, std::string_view key) {
  return yaml::TextList(m.Value(key), m.Path(key));
}
AttrConditions Conditions(const Mapping& m, std::string_view key) {
  return yaml::TextMap(m.Value(key), m.Path(key));
}
// The bounds given to yaml::Int are those of the result type, which keeps the narrowing cast
// exact.
std::uint32_t Uint32(const Mapping& m, std::string_view key) {
  return static_cast<std::uint32_t>(yaml::Int(m.Value(key), m.Path(key), 0, UINT32_MAX));
}

LDAPAttributeMapping DecodeMapping(const Mapping& m) {
  LDAPAttributeMapping out;
  out.user_id = Field(m, "user_id");
  out.email = Field(m, "email");
  out.name_policy = Field(m, "name_policy");
  out.name_attrs = List(m, "name_attrs");
  out.name_attr = Field(m, "name_attr");
  out.position_policy = Field(m, "position_policy");
  out.position_attrs = List(m, "position_attrs");
  out.position_attr = Field(m, "position_attr");
  // Driven by the table, so a new rule kind is decoded without a change here.
  for (const entity::AttributeRuleKind& rule : entity::kAttributeRules) {
    out.rules.emplace(rule.key, Conditions(m, rule.key));
  }
  return out;
}

// Keeps a missing mapping (nullopt) apart from one that is there with empty fields.
std::optional<LDAPAttributeMapping> OptionalMapping(const Mapping& m, std::string_view key) {
  if (!m.Has(key)) return std::nullopt;
  return DecodeMapping(m.Section(key, keys::AttributeMapping()));
}

// The singular and plural forms of a key are both kept as written; nothing is combined or
// preferred at this point.
LDAPSearchingSection DecodeSearching(const Mapping& m) {
  LDAPSearchingSection out;
  out.domain_name = Field(m, "domain_name");
  out.domain_names = List(m, "domain_names");
  out.base_dn = Field(m, "base_dn");
  out.base_dns = List(m, "base_dns");
  out.filter = Field(m, "filter");
  out.filters = List(m, "filters");
  out.status = Field(m, "status");
  out.attribute_mapping = OptionalMapping(m, "attribute_mapping");
  return out;
}

// These sections are opened without asking whether the file has them, unlike safeguard and
// metrics. A secret and the file that may hold it are both carried over, with no choice made
// between them.
void DecodeConnections(const Mapping& top, General& g) {
  const Mapping krel = top.Section("krel", keys::kKrel);
  g.krel.public_key = Field(krel, "public_key");
  g.krel.public_key_file = Field(krel, "public_key_file");

  const Mapping integration = top.Section("integration", keys::kIntegration);
  g.integration.uri = Field(integration, "uri");
  g.integration.connection_test_uri = Field(integration, "connection_test_uri");
  g.integration.token = Field(integration, "token");
  g.integration.token_file = Field(integration, "token_file");
  g.integration.proxy_url = Field(integration, "proxy_url");
  g.integration.ca_file = Field(integration, "ca_file");

  const Mapping ldap = top.Section("ldap", keys::kLDAP);
  g.ldap.url = Field(ldap, "url");
  // Without the upper bound the cast would wrap: 70000 would become 4464.
  g.ldap.port = static_cast<std::uint16_t>(yaml::Int(ldap.Value("port"), "ldap.port", 0, UINT16_MAX));
  g.ldap.ldaps = Switch(ldap, "ldaps");
  g.ldap.switch_to_tls = Switch(ldap, "switch_to_tls");
  g.ldap.switch_to_tls_skip_verify = Switch(ldap, "switch_to_tls_skip_verify");
  g.ldap.unauthenticated_bind = Switch(ldap, "unauthenticated_bind");
  g.ldap.user_dn = Field(ldap, "user_dn");
  g.ldap.password = Field(ldap, "password");
  g.ldap.password_file = Field(ldap, "password_file");
  g.ldap.base_dn = Field(ldap, "base_dn");
  g.ldap.ca_file = Field(ldap, "ca_file");
  g.ldap.hosts = List(ldap, "hosts");
  g.ldap.srv_domain = Field(ldap, "srv_domain");
  g.ldap.site = Field(ldap, "site");
  g.ldap.dns_servers = yaml::TextOrTextList(ldap.Value("dns_server"), ldap.Path("dns_server"));
  g.ldap.bind = Field(ldap, "bind");
  g.ldap.keytab = Field(ldap, "keytab");
  g.ldap.principal = Field(ldap, "principal");
  // Any integer reaches the range check, whose message names the bounds.
  if (ldap.Has("page_size")) g.ldap.page_size = yaml::AnyInt(ldap.Value("page_size"), "ldap.page_size");
  // Read only when present, so the optional stays unset and an absent key differs from a written
  // 0.
  if (ldap.Has("read_time_limit")) {
    g.ldap.read_time_limit = yaml::AnyInt(ldap.Value("read_time_limit"), "ldap.read_time_limit");
  }
}

// Some fields are named differently from their keys: upload_data_max_size comes from
// upload_file_max_size, and filtering_incorrect_values from filtering_invalid. Messages to the
// user must name the key.
void DecodeParams(const Mapping& params, ParamsSection& out) {
  out.processing_users_batch_count = Uint32(params, "processing_users_batch_count");
  out.upload_data_max_size = Uint32(params, "upload_file_max_size");
  out.upload_data_max_records = Uint32(params, "upload_file_max_records");
  out.unix_sock_path = Field(params, "unix_sock_path");
  out.filtering_not_allowed_domains = Switch(params, "filtering_not_allowed_domains");
  // The field starts as true; reading an absent key through Switch would overwrite that default.
  if (params.Has("filtering_invalid")) out.filtering_incorrect_values = Switch(params, "filtering_invalid");
}

General Decode(const YAML::Node& root, yaml::UnknownKeys& unknown) {
  const Mapping top(root, "", keys::kTopLevel, &unknown);
  General g;
  g.version = Field(top, "version");
  // Any integer reaches CheckAndDefault, whose message names the levels.
  if (top.Has("log_level")) g.log_level = yaml::AnyInt(top.Value("log_level"), "log_level");
  g.logfile = Field(top, "log_file");
  g.domain_name = Field(top, "domain_name");
  g.domain_names = List(top, "domain_names");
  DecodeConnections(top, g);
  g.ldap_attribute_mapping = OptionalMapping(top, "ldap_attribute_mapping");
  for (const Mapping& entry : top.Sections("ldap_searching", keys::kLDAPSearching)) {
    g.ldap_searching.push_back(DecodeSearching(entry));
  }
  g.automation.schedule = List(top.Section("automation", keys::kAutomation), "schedule");
  DecodeParams(top.Section("params", keys::kParams), g.params);
  if (top.Has("safeguard")) g.safeguard = DecodeSafeguard(top.Section("safeguard", keys::kSafeguard));
  if (top.Has("metrics")) g.metrics = DecodeMetrics(top.Section("metrics", keys::kMetrics));
  // Taken last, once the sections have been opened, because the paths are collected while the
  // mappings are read.
  g.unknown_keys = unknown.Paths();
  return g;
}

// YAML streams are printable Unicode; yaml-cpp itself is lenient about raw
// control bytes and broken UTF-8, so a binary file is turned down here with a
// message that says what is wrong.
std::optional<std::string> CheckStreamCharacters(std::string_view text) {
  // Must pass first: in valid UTF-8 the bytes of a multi-byte character are all 0x80 or above, so
  // the loop can test single bytes without mistaking part of a letter for a control character.
  if (!util::IsValidUTF8(text)) return "the file is not valid UTF-8 text";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, a byte from 0x80 up would be negative, fall below 0x20 and get every
    // non-ASCII letter refused.
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
      return fmt::format("control character 0x{:02X} at byte offset {} is not allowed", c, i);
    }
  }
  return std::nullopt;
}

// Zero stands for "not set" and takes the default, so it is not reported as too small. With the
// batch count's {500, 10, 500}, 0 becomes 500, while 5 and 501 are each reported. A value out of
// range is left as it is, not clamped.
void CheckLimit(ErrMessages& errs, std::uint32_t& value, const ParamLimit& limit, std::string_view key) {
  if (value == 0) value = limit.default_value;
  if (value > limit.max) {
    errs.Add(fmt::format("the maximum value for `params.{}`. Minimum/maximum values: {}/{}", key,
                         limit.min, limit.max));
  }
  if (value < limit.min) {
    errs.Add(fmt::format("specified value is less than allowed for `params.{}`. Minimum/maximum values: {}/{}",
                         key, limit.min, limit.max));
  }
}

// Goes through all the checks before returning, so one run shows the user every problem found
// here.
base::Error CheckAndDefault(General& g) {
  ErrMessages errs;
  CheckLimit(errs, g.params.processing_users_batch_count, kProcessingUsersBatchCount,
             "processing_users_batch_count");
  CheckLimit(errs, g.params.upload_data_max_size, kUploadDataMaxSize, "upload_file_max_size");
  CheckLimit(errs, g.params.upload_data_max_records, kUploadDataMaxRecords, "upload_file_max_records");
  if (g.params.unix_sock_path.empty()) g.params.unix_sock_path = kDefaultUnixSockPath;
  // An unset level passes. The comparison is made on the 64-bit value, so a huge number cannot
  // wrap into the range.
  if (g.log_level && (*g.log_level < -1 || *g.log_level > 1)) {
    errs.Add("invalid value: log_level. Can be one of [-1|0|1]");
  }
  return errs.AsError();
}

}  // namespace

base::Result<General> ParseText(const std::string& text) {
  auto parse_error = [](std::string_view reason) {
    return base::Fail(base::Error::New(fmt::format("Error parsing YAML file: {}\n", reason)));
  };
  if (auto problem = CheckStreamCharacters(text)) return parse_error(*problem);

  // Declared outside the try block so that the range checks can run after it; their messages then
  // go out without the YAML parse prefix.
  General g;
  try {
    const YAML::Node root = YAML::Load(text);
    // Built from the tree before merges are resolved, so it is given the keys as the file has
    // them.
    yaml::UnknownKeys unknown(root);
    // Works in place: Node copies share one tree, and Decode reads that same tree next.
    yaml::ResolveMerges(root);
    g = Decode(root, unknown);
  } catch (const YAML::ParserException& e) {
    // yaml-cpp counts lines and columns from zero, people from one. This handler must stay ahead
    // of the std::exception one, which would also match and lose the position.
    return parse_error(fmt::format("line {}, column {}: {}", e.mark.line + 1, e.mark.column + 1, e.msg));
  } catch (const yaml::DecodeError& e) {
    return parse_error(e.what());
  } catch (const std::exception& e) {
    return parse_error(e.what());
  }

  if (base::Error err = CheckAndDefault(g)) return base::Fail(err);
  return g;
}

base::Result<std::string> ReadConfigText(const std::string& path) {
  base::Result<std::string> text = util::ReadFile(path, kMaxConfigFileSize);
  if (!text) {
    // The packages install it root's, mode 0640: a user who runs a command
    // without sudo is told so.
    std::string hint;
    // The read has already failed; this second probe only decides whether the hint applies. errno
    // is looked at only after access itself fails, so it cannot be a leftover from ReadFile.
    // access judges by the real user ID, not the effective one.
    if (::access(path.c_str(), R_OK) != 0 && errno == EACCES) {
      hint = "; " + util::PermissionDeniedHint(path, "configuration file", "");
    }
    return base::Fail(
        base::Error::New(fmt::format("Error reading YAML file: {}{}\n", text.error().Message(), hint)));
  }
  return text;
}

base::Result<General> Parse(const std::string& path) {
  // The error already has its prefix and hint, so it is passed on unchanged.
  base::Result<std::string> text = ReadConfigText(path);
  if (!text) return base::Fail(text.error());
  return ParseText(*text);
}

// One way only: nothing here switches the mode off again.
void SetDevMode() { g_dev_mode.store(true); }
bool DevMode() { return g_dev_mode.load(); }

}  // namespace krel::config
