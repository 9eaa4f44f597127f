#pragma once

#include <map>
#include <optional>
#include <string>

namespace krel::testing {

// Sets (or, with nullopt, removes) environment variables of this process and
// puts the old values back when it goes. Not for tests that run threads
// reading the environment while it changes.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace krel::testing
