#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "config/general.h"
#include "logger/parameterized.h"

namespace krel::config {

// Flag name (without dashes) to its values, as split from the command line.
using Flags = std::map<std::string, std::vector<std::string>>;

// The flag store every command gets: typed flag values and the
// configuration path. The process's root context and the signals that end it
// belong to the command runner.
class FlagStore {
 public:
  // Takes the flags; fails when -config is given without a value.
  static base::Result<std::unique_ptr<FlagStore>> FromFlags(Flags flags);
  FlagStore(const FlagStore&) = delete;
  FlagStore& operator=(const FlagStore&) = delete;

  // Forgets the configuration path when it is the default one and no file
  // is there, for a command that runs without a configuration as well.
  void ForgetAbsentDefaultConfig();
  // Parses the configuration when a path is set; none without a path.
  base::Result<std::optional<General>> ParseConfigIfSet() const;
  // Parses the configuration afresh; with `override` the -base-dn and
  // -filter values replace those of the search definitions.
  base::Result<General> ParseConfig(bool override) const;
  // Every flag with its values, "-name value" joined by spaces, for the log.
  std::string FlagsText() const;

  base::Result<std::string> GetFlagStr(const std::string& name) const;
  base::Result<std::string> GetFlagStrDefault(const std::string& name, const std::string& def) const;
  base::Result<std::uint32_t> GetFlagUint(const std::string& name) const;
  base::Result<std::uint32_t> GetFlagUintDefault(const std::string& name, std::uint32_t def) const;
  base::Result<std::optional<bool>> GetFlagBool(const std::string& name) const;
  base::Result<bool> GetFlagBoolDefault(const std::string& name, bool def) const;

  const std::string& ConfigPath() const { return config_path_; }
  const Flags& FlagValues() const { return flags_; }

 private:
  explicit FlagStore(Flags flags) : flags_(std::move(flags)) {}
  void applyCmdArgs(General& g) const;
  // The file at config_path_, read every time and parsed when its text
  // differs from the last one parsed: parsing is a function of the text
  // alone, and every command parses the file right after the start-up did.
  base::Result<General> parseFile() const;

  Flags flags_;
  std::string config_path_;
  mutable std::mutex parsed_mu_;
  // The text last parsed without error, and what it gave.
  mutable std::optional<std::pair<std::string, General>> last_parsed_;
};

// flags.ParseConfig(override), with a failure logged on `log` under the step
// "provider.GetConfig", as every command reports it.
base::Result<General> LoadConfig(const FlagStore& flags, const logger::Parameterized& log, bool override = false);

}  // namespace krel::config
