/*
 * Changes environment variables for the life of an object: the constructor records each old value,
 * and the destructor puts the record back through the same Put.
 */
#include "support/scoped_env.h"

#include <cstdlib>

namespace krel::testing {
namespace {

void Put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name.c_str());
    // Copied before Put, since setenv may invalidate the pointer. nullopt means unset, which
    // differs from empty.
    saved_[name] = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    Put(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) Put(name, value);
}

}  // namespace krel::testing
