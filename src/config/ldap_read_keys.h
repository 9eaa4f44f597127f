#pragma once

#include <chrono>
#include <cstdint>

#include "base/error.h"
#include "config/general.h"
#include "config/records.h"

namespace krel::config {

// The bounds of ldap.page_size. A server serves at most its own limit a page
// (Active Directory 1000, its MaxPageSize), whatever is asked for.
inline constexpr std::int64_t kMinLDAPPageSize = 1;
inline constexpr std::int64_t kMaxLDAPPageSize = 100000;
// The bounds of ldap.read_time_limit, in seconds: a day is far beyond the read
// of any directory.
inline constexpr std::int64_t kMinLDAPReadTimeLimit = 1;
inline constexpr std::int64_t kMaxLDAPReadTimeLimit = 24 * 60 * 60;

// The keys that say how a read pages and how long it may take (page_size,
// read_time_limit), checked and put into `out`; every problem is named.
base::Error ResolveReadKeys(const LDAPSection& ldap, LDAPCredentials& out);

}  // namespace krel::config
