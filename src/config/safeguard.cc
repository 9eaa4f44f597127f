#include "config/safeguard.h"

#include <filesystem>

#include <fmt/format.h>

#include "config/err_messages.h"
#include "config/general.h"
#include "config/yaml_decode.h"

namespace krel::config {

SafeguardSection DecodeSafeguard(const YAML::Node& node, const std::string& path) {
  yaml::Mapping m(node, path);
  SafeguardSection out;
  out.StateFile = yaml::Text(m.Get("state_file"), m.Path("state_file"));
  // Any integer reaches the range check, whose message names the bounds.
  if (m.Has("max_drop_percent")) {
    out.MaxDropPercent = yaml::AnyInt(m.Get("max_drop_percent"), m.Path("max_drop_percent"));
  }
  if (m.Has("min_users")) out.MinUsers = yaml::AnyInt(m.Get("min_users"), m.Path("min_users"));
  return out;
}

base::Result<std::optional<config::Safeguard>> General::GetSafeguard() const {
  if (!Safeguard) return std::optional<config::Safeguard>();
  const SafeguardSection& s = *Safeguard;
  ErrMessages errs;
  config::Safeguard out;
  out.StateFile = s.StateFile.empty() ? kDefaultSafeguardStateFile : s.StateFile;
  // The service's working directory is not the operator's: a relative path
  // would put the state somewhere nobody looks.
  if (!std::filesystem::path(out.StateFile).is_absolute()) {
    errs.add(fmt::format("safeguard.state_file must be an absolute path, found `{}`", out.StateFile));
  }
  const std::int64_t drop = s.MaxDropPercent.value_or(kDefaultMaxDropPercent);
  if (drop < 0 || drop > 100) {
    errs.add(fmt::format("safeguard.max_drop_percent must be from 0 to 100, found {}", drop));
  } else {
    out.MaxDropPercent = static_cast<std::uint32_t>(drop);
  }
  const std::int64_t min_users = s.MinUsers.value_or(kDefaultMinUsers);
  if (min_users < 0 || min_users > UINT32_MAX) {
    errs.add(fmt::format("safeguard.min_users must be from 0 to {}, found {}", UINT32_MAX, min_users));
  } else {
    out.MinUsers = static_cast<std::uint32_t>(min_users);
  }
  if (errs.has()) return base::Fail(base::Errorf("problems in safeguard configuration: [{}]", errs.str()));
  return std::optional<config::Safeguard>(std::move(out));
}

}  // namespace krel::config
