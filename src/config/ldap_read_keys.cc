#include "config/ldap_read_keys.h"

#include <fmt/format.h>

#include "config/err_messages.h"

namespace krel::config {
namespace {

// `value` when it lies within the bounds; none, with the problem noted, when
// it does not.
std::optional<std::int64_t> InRange(std::int64_t value, std::int64_t min, std::int64_t max, std::string_view key,
                                    ErrMessages& errs) {
  if (value < min || value > max) {
    errs.Add(fmt::format("ldap.{} must be from {} to {}, found {}", key, min, max, value));
    return std::nullopt;
  }
  return value;
}

}  // namespace

base::Error ResolveReadKeys(const LDAPSection& ldap, LDAPCredentials& out) {
  ErrMessages errs;
  if (ldap.page_size) {
    if (auto size = InRange(*ldap.page_size, kMinLDAPPageSize, kMaxLDAPPageSize, "page_size", errs)) {
      out.page_size = static_cast<int>(*size);
    }
  }
  if (ldap.read_time_limit) {
    if (auto limit =
            InRange(*ldap.read_time_limit, kMinLDAPReadTimeLimit, kMaxLDAPReadTimeLimit, "read_time_limit", errs)) {
      out.read_time_limit = std::chrono::seconds(*limit);
    }
  }
  return errs.AsError();
}

}  // namespace krel::config
