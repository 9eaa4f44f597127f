#include "task/check_conn_ldap.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "logger/parameterized.h"
#include "provider/entry.h"
#include "provider/ldap_from_config.h"
#include "provider/read_time_limit.h"
#include "sync/directory_access.h"
#include "task/check_candidates.h"
#include "task/mapped_attribute_check.h"
#include "util/printable_value.h"
#include "util/stringify.h"
#include "util/unicode_lower.h"

namespace krel::task {
namespace {

constexpr std::uint32_t kDefaultLimit = 5;

constexpr const char* kHiddenValue = "*****";

// Directories hand password material (userPassword, unicodePwd, hashes and
// history) to any account allowed to read it; it must not reach the log.
// Hiding a harmless attribute such as pwdLastSet as well is the lesser harm.
bool HoldsPassword(std::string_view attribute) {
  const std::string name = util::ToLower(attribute);
  return name.find("password") != std::string::npos || name.find("pwd") != std::string::npos;
}

// "<n>) DN:<json> Attrs:<json>\n", `n` counting from 1. JSON, because DNs and
// values may hold any character, and a log line must stay one line.
std::string EntryLine(std::size_t n, const provider::Entry& entry) {
  nlohmann::ordered_json attrs = nlohmann::ordered_json::array();
  for (const provider::AttributeView& a : entry.Attributes()) {
    nlohmann::ordered_json attr = nlohmann::ordered_json::object();
    attr["Name"] = std::string(a.name);
    std::vector<std::string> values;
    values.reserve(a.values.size());
    for (std::string_view v : a.values) {
      values.push_back(HoldsPassword(a.name) ? kHiddenValue : util::PrintableValue(a.name, v));
    }
    attr["Values"] = std::move(values);
    attrs.push_back(std::move(attr));
  }
  return fmt::format("{}) DN:{} Attrs:{}\n", n, util::Stringify(std::string(entry.DN())), util::Stringify(attrs));
}

}  // namespace

base::Error CheckConnectLDAPCommand(const base::ContextPtr& ctx, config::FlagStore& flags, std::ostream& out) {
  // Both functions here log under the command's step name "CheckConnLDAP".
  const logger::Parameterized log("CheckConnLDAP");
  auto cfg = config::LoadConfig(flags, log);
  if (!cfg) return cfg.error();
  auto limit = flags.GetFlagUintDefault("limit", kDefaultLimit);
  if (!limit) {
    log.Named("provider.GetFlagUintDefault").Error(limit.error().Message());
    return limit.error();
  }
  return CheckDirectoryConnection(ctx, *cfg, *limit, out);
}

base::Error CheckDirectoryConnection(const base::ContextPtr& ctx, const config::General& cfg, std::uint32_t limit, std::ostream& out) {
  const logger::Parameterized log("CheckConnLDAP");
  auto reader = provider::LDAPProviderFrom(sync::ResolveLDAPCredentials(cfg.ldap));
  if (!reader) {
    log.Named("provider.New").Nested(reader.error().Message());
    return reader.error();
  }
  // Ends the connection on every way out; the whole check is one read.
  const provider::ReadTimeLimit read_limit(ctx, reader->ReadLimit());
  const base::ContextPtr& check_ctx = read_limit.Ctx();
  auto conn = CheckEveryCandidate(check_ctx, *reader, log);
  if (!conn) {
    // The reader's own line for a connection check that could not connect
    // or bind, which scripts watching the debug log look for.
    reader->Logger().Named("CheckConnect").Named("connect").Nested(conn.error().Message());
    log.Named("CheckConnect").Nested(conn.error().Message());
    return read_limit.Explain(conn.error());
  }
  const std::vector<ConfiguredAttribute> mapped = ConfiguredAttributes(cfg);
  std::vector<std::string> mapped_names;
  for (const ConfiguredAttribute& a : mapped) mapped_names.push_back(a.name);
  auto entries = reader->FirstEntries(check_ctx, **conn, limit, mapped_names);
  if (!entries) {
    log.Named("CheckConnect").Nested(entries.error().Message());
    return read_limit.Explain(entries.error());
  }
  for (std::size_t i = 0; i < entries->size(); ++i) log.Info(EntryLine(i + 1, (*entries)[i]));
  // A name the directory does not know (a typo, or an attribute of another
  // directory) is no error to the server: it sends the entries without it.
  for (const std::string& line : MissingAttributeWarnings(mapped, *entries)) log.Named("mapping").Info(line);
  out << "successful connection to ldap\n" << std::flush;
  return {};
}

}  // namespace krel::task
