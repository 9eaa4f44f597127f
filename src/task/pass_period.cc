/*
 * Reads optional durations in milliseconds from the environment. Both variables pass through one
 * parser, so they share the same range and the same error text.
 */
#include "task/pass_period.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace krel::task {

namespace {

// `text` of the variable `name` as a whole number of milliseconds from 1 to
// kMaxPassPeriod; none for an empty text (as if unset).
base::Result<std::optional<scheduler::Duration>> parseMilliseconds(const char* name, std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms, 10);
  // from_chars stops at the first character that does not fit, so the end test is what rejects
  // `10ms`. A number too large for 64 bits sets ec. The bounds are inclusive: 86400000 passes,
  // 86400001 does not.
  if (ec != std::errc() || end != text.data() + text.size() || ms < 1 || ms > kMaxPassPeriod.count()) {
    return base::Fail(base::Errorf(
        "invalid value of environment variable {}={}. Can be a whole number of milliseconds from 1 to {}", name,
        text, kMaxPassPeriod.count()));
  }
  return std::chrono::milliseconds(ms);
}

base::Result<std::optional<scheduler::Duration>> millisecondsFromEnv(const char* name) {
  const char* raw = std::getenv(name);
  // getenv returns null for an unset variable, which must not become a string_view.
  if (raw == nullptr) return std::nullopt;
  return parseMilliseconds(name, raw);
}

}  // namespace

base::Result<std::optional<scheduler::Duration>> parsePassPeriod(std::string_view text) {
  return parseMilliseconds(kPassPeriodEnv, text);
}

base::Result<std::optional<scheduler::Duration>> passPeriodFromEnv() { return millisecondsFromEnv(kPassPeriodEnv); }

base::Result<std::optional<scheduler::Duration>> readLimitFromEnv() { return millisecondsFromEnv(kReadLimitEnv); }

}  // namespace krel::task
