/*
 * Reads the directory time limits from an environment variable, as comma-separated name and
 * millisecond pairs laid over the defaults. A pair that does not parse fails the whole value, so
 * limits are never applied in part.
 */
#include "provider/limits_from_env.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace krel::provider {
namespace {

// One day, 86,400,000 ms.
constexpr std::int64_t kMaxLimitMs = 24LL * 60 * 60 * 1000;

std::chrono::milliseconds* Field(ConnectionLimits& limits, std::string_view name) {
  if (name == "connect") return &limits.connect;
  if (name == "handshake") return &limits.handshake;
  if (name == "response") return &limits.response;
  if (name == "bind") return &limits.bind;
  if (name == "dns") return &limits.dns;
  if (name == "addresses") return &limits.address_lookups;
  if (name == "kerberos") return &limits.kerberos;
  return nullptr;
}

}  // namespace

// `limits` is a copy: names not mentioned keep the values passed in, and a name given twice takes
// the later one.
base::Result<ConnectionLimits> ParseDirectoryLimits(std::string_view text, ConnectionLimits limits) {
  // Built before the loop, which consumes `text`, so that the message shows the whole value.
  const base::Error invalid = base::Errorf(
      "invalid value of environment variable {}={}. Can be NAME=MILLISECONDS pairs separated by commas, NAME one of "
      "connect, handshake, bind, response, dns, addresses, kerberos and MILLISECONDS from 1 to {}",
      kDirectoryLimitsEnv, text, kMaxLimitMs);
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view pair = text.substr(0, comma);
    // For "connect=500,dns=200" the first pass leaves "dns=200" and the second leaves nothing,
    // which ends the loop.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return base::Fail(invalid);
    std::chrono::milliseconds* field = Field(limits, pair.substr(0, eq));
    const std::string_view value = pair.substr(eq + 1);
    std::int64_t ms = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // Requiring `end` at the end of the value rejects trailing characters, as in "500ms".
    if (!field || ec != std::errc() || end != value.data() + value.size() || ms < 1 || ms > kMaxLimitMs) {
      return base::Fail(invalid);
    }
    *field = std::chrono::milliseconds(ms);
  }
  return limits;
}

base::Result<ConnectionLimits> DirectoryLimitsFromEnv() {
  const char* raw = std::getenv(kDirectoryLimitsEnv);
  if (raw == nullptr) return ConnectionLimits{};
  return ParseDirectoryLimits(raw, ConnectionLimits{});
}

}  // namespace krel::provider
