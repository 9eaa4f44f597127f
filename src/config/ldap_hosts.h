#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/general.h"
#include "config/records.h"

namespace krel::config {

// The port DNS servers answer on.
inline constexpr std::uint16_t kDNSPort = 53;

// "host", "host:port", "[IPv6]", "[IPv6]:port" or a bare IPv6 address; the
// host a DNS name or an IP address. None, with `problem` saying why, for
// anything else.
std::optional<HostPort> ParseHostPort(std::string_view text, std::string& problem);

// A DNS name as resolvers take it: dot-separated labels of letters, digits,
// '-' and '_', each 1 to 63 long, 253 at most in all; one trailing dot is
// allowed. IPv4 addresses pass too.
bool IsDNSName(std::string_view text);

// The keys that say where the domain controllers are (hosts, srv_domain,
// site, dns_server), checked and put into `out`; every problem is named.
base::Error ResolveControllerKeys(const LDAPSection& ldap, LDAPCredentials& out);

}  // namespace krel::config
