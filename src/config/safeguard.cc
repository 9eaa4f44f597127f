#include "config/safeguard.h"

#include <filesystem>

#include <fmt/format.h>

#include "config/err_messages.h"
#include "config/general.h"
#include "config/value_checks.h"
#include "config/yaml_decode.h"

namespace krel::config {
namespace {

// `value` as a count of users; none, with the problem noted, when it is out
// of range.
std::optional<std::uint32_t> UserCount(std::int64_t value, std::string_view key, ErrMessages& errs) {
  if (value < 0 || value > UINT32_MAX) {
    errs.Add(fmt::format("safeguard.{} must be from 0 to {}, found {}", key, UINT32_MAX, value));
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

SafeguardSection DecodeSafeguard(const yaml::Mapping& m) {
  SafeguardSection out;
  out.state_file = yaml::Text(m.Value("state_file"), m.Path("state_file"));
  // Any integer reaches the range check, whose message names the bounds.
  if (m.Has("max_drop_percent")) {
    out.max_drop_percent = yaml::AnyInt(m.Value("max_drop_percent"), m.Path("max_drop_percent"));
  }
  if (m.Has("min_users")) out.min_users = yaml::AnyInt(m.Value("min_users"), m.Path("min_users"));
  if (m.Has("max_removed")) out.max_removed = yaml::AnyInt(m.Value("max_removed"), m.Path("max_removed"));
  return out;
}

base::Result<std::optional<config::Safeguard>> General::ResolveSafeguard() const {
  if (!safeguard) return std::optional<config::Safeguard>();
  const SafeguardSection& s = *safeguard;
  ErrMessages errs;
  config::Safeguard out;
  out.state_file = s.state_file.empty() ? kDefaultSafeguardStateFile : s.state_file;
  // The service's working directory is not the operator's: a relative path
  // would put the state somewhere nobody looks.
  CheckPlaceholder(errs, "safeguard.state_file", out.state_file);
  if (!std::filesystem::path(out.state_file).is_absolute()) {
    errs.Add(fmt::format("safeguard.state_file must be an absolute path, found `{}`", out.state_file));
  }
  const std::int64_t drop = s.max_drop_percent.value_or(kDefaultMaxDropPercent);
  if (drop < 0 || drop > 100) {
    errs.Add(fmt::format("safeguard.max_drop_percent must be from 0 to 100, found {}", drop));
  } else {
    out.max_drop_percent = static_cast<std::uint32_t>(drop);
  }
  if (auto min_users = UserCount(s.min_users.value_or(kDefaultMinUsers), "min_users", errs)) {
    out.min_users = *min_users;
  }
  if (s.max_removed) out.max_removed = UserCount(*s.max_removed, "max_removed", errs);
  if (errs.Any()) return base::Fail(base::Errorf("problems in safeguard configuration: [{}]", errs.Joined()));
  return std::optional<config::Safeguard>(std::move(out));
}

}  // namespace krel::config
