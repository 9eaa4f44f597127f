#include "cmd/init.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "logger/parameterized.h"
#include "logger/settings.h"
#include "util/bool_text.h"

namespace krel::cmd {
namespace {

const logger::Parameterized kUnnamed;

// An unset or empty variable is off; a bad value is reported and is off.
bool EnvSwitch(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || *raw == '\0') return false;
  std::optional<bool> value = util::ParseBoolText(raw);
  if (!value) {
    kUnnamed.Error("invalid value of environment variable {}={}. Can be one of [false|true|0|1]", name, raw);
    return false;
  }
  return *value;
}

// The level from -log-level (its last value) or else LOG_LEVEL; none when
// neither gives a usable one.
std::optional<logger::Level> LevelFromFlagOrEnv(const config::FlagStore& flags) {
  std::string text;
  auto it = flags.FlagValues().find("log-level");
  if (it != flags.FlagValues().end() && !it->second.empty() && !it->second.back().empty()) {
    text = it->second.back();
  } else if (const char* env = std::getenv("LOG_LEVEL")) {
    text = env;
  }
  if (text.empty()) return std::nullopt;

  auto level = logger::ParseLevel(text);
  if (level) return *level;
  if (level.error() == logger::LevelTextError::kNotAnInteger) {
    kUnnamed.Error("Invalid value of environment variable {}={}. Can be int", "LOG_LEVEL", text);
  } else {
    kUnnamed.Error("Invalid value of environment variable {}={}. Can be one of [-1|0|1]", "LOG_LEVEL", text);
  }
  return std::nullopt;
}

}  // namespace

base::Error doInit(const config::FlagStore& flags) {
  logger::SetHideTime(EnvSwitch("LOGGING_WITHOUT_TIME"));
  bool dev_mode = EnvSwitch("DEV_MODE");
  logger::SetCLIMode(EnvSwitch("CLI_MODE"));

  std::optional<logger::Level> level = LevelFromFlagOrEnv(flags);
  if (level) logger::SetLevel(*level);

  auto cfg = flags.ParseConfigIfSet();
  if (!cfg) {
    logger::Parameterized("provider.GetConfigIfSet").Error(cfg.error().Message());
    return cfg.error();
  }
  if (cfg->has_value()) {
    const config::General& g = **cfg;
    if (!g.logfile.empty()) logger::SetLogFile(g.logfile);
    if (g.log_level && !level) logger::SetLevel(static_cast<logger::Level>(*g.log_level));
  }

  if (dev_mode) {
    config::SetDevMode();
    kUnnamed.Info("dev-mode enabled");
    kUnnamed.Info("cli-mode: {}", logger::CLIMode());
    kUnnamed.Info("log-level: {}", static_cast<int>(logger::GetLevel()));
  }
  return {};
}

}  // namespace krel::cmd
