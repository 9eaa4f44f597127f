#include "task/pass_period.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace krel::task {

base::Result<std::optional<scheduler::Duration>> parsePassPeriod(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t ms = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms, 10);
  if (ec != std::errc() || end != text.data() + text.size() || ms < 1 || ms > kMaxPassPeriod.count()) {
    return base::Fail(base::Errorf(
        "invalid value of environment variable {}={}. Can be a whole number of milliseconds from 1 to {}",
        kPassPeriodEnv, text, kMaxPassPeriod.count()));
  }
  return std::chrono::milliseconds(ms);
}

base::Result<std::optional<scheduler::Duration>> passPeriodFromEnv() {
  const char* raw = std::getenv(kPassPeriodEnv);
  if (raw == nullptr) return std::nullopt;
  return parsePassPeriod(raw);
}

}  // namespace krel::task
